// Small pieces the DNS import paths share: zone names and the work table's name, the
// wall-clock stamp and progress bar of verbose lines, the line count of a zone file, memory
// figures, and how a zone file is known to be complete.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.h"
#include "dns/czds/parsed_record.h"

namespace dv::importer::dns {

// 1 to 253 bytes of lower-case letters, digits, "-" and ".", first and last a letter or digit:
// "invalid zone name length: %d (must be 1-253)", "invalid zone name characters: %q".
Status ValidateZoneName(std::string_view zone);
// The zone name as a piece of a table name ("." and "-" become "_"), after ValidateZoneName.
Result<std::string> SanitizedTableName(std::string_view zone);
// "schema"."table" for a name with a "." after its first character, else the name quoted whole.
std::string QuoteSchemaTable(std::string_view name);

// The local time as HH:MM:SS.
std::string Timestamp();
// The 30-cell bar of a percentage (clamped to 0..100).
std::string Bar(std::int64_t percent);
// "Alloc=%dMB Sys=%dMB HeapInuse=%dMB" from the allocator's figures.
std::string MemStats();
// The process's peak resident memory in bytes.
std::int64_t PeakRssBytes();

// Lines of the file (a last line without a line break counts). A line longer than 1 MiB or a
// read error ends the count: the lines so far come back with the error in *err.
std::int64_t CountFileLines(const std::string& path, Status* err);

// The serial of an SOA record's presentation data ("mname rname serial ..."); false when the
// text holds none.
bool SoaSerialOfText(std::string_view rdata, std::uint32_t& serial);

// Watches the records of a zone file as they are read: the serial of its SOA records, and
// whether it ends as a complete zone does, with an SOA record of the zone's apex (a zone
// transfer begins and ends with it; a cut transfer or download lacks the closing one).
class ZoneEnd {
 public:
  explicit ZoneEnd(std::string_view zone);
  void See(const ::dv::dns::czds::ParsedRecord& r);
  // The serial of the first SOA record read so far; 0 before one.
  std::uint32_t FirstSerial() const { return first_serial_; }
  // Whether the last record read is an apex SOA (and, when the file began with one, carries
  // its serial).
  bool Complete() const;

 private:
  std::string apex_;  // the zone name with its final dot, lower case
  std::int64_t records_ = 0;
  bool first_is_soa_ = false;
  std::uint32_t first_serial_ = 0;
  bool last_is_apex_soa_ = false;
  std::uint32_t last_serial_ = 0;
};

}  // namespace dv::importer::dns
