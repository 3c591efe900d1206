// The zone-file parser: reads a zone in master-file form record by record, hands each record
// to a handler as a ParsedRecord, counts records (and, when asked, distinct domains) and notes
// the SOA serial. It streams: one record at a time, whatever the size of the zone.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "common/context.h"
#include "common/error.h"
#include "dns/czds/parsed_record.h"
#include "dns/zone_scanner.h"

namespace dv::dns::czds {

// Takes one record; an error stops the parse. The record is valid only during the call.
using RecordHandler = std::function<Status(const ParsedRecord& record)>;

struct ParseResult {
  std::string zone_name;          // ZoneNameOf the name given; set once the zone is read
  std::int64_t record_count = 0;  // records read and handed on
  std::int64_t domain_count = 0;  // distinct domains (ExtractDomain), when counted
  std::int64_t parse_errors = 0;  // 1 when the zone text stopped the parse, else 0
  std::uint32_t soa_serial = 0;   // serial of the last SOA record read; 0 when none
};

// The result of a parse and how it ended: a parse that fails still tells what it read.
struct ParseOutcome {
  ParseResult result;
  Status status;
};

// Parses zone text. `name` is the zone's name: with a final dot added (unless it ends in an
// unescaped one) it completes relative owner names and "@". Stops, with the result so far, on
// a cancelled context (its error as it is), on the zone text's first error ("line %d: ..."
// or a refused origin, parse_errors 1) and on a handler error ("handler error: %w"). The
// handler may be empty.
ParseOutcome ParseZoneWithOptions(const Context& ctx, const ZoneReader& reader,
                                  std::string_view name, const RecordHandler& handler,
                                  bool count_domains);

// Parses the zone file at `path` as zone `zone_name` (which completes relative names: the
// path plays no part in them). A file that cannot be opened fails with
// "open zone file: open <path>: <reason>" before anything is read.
ParseOutcome ParseZoneFileWithOptions(const Context& ctx, const std::string& path,
                                      std::string_view zone_name, const RecordHandler& handler,
                                      bool count_domains);

// The zone name a parse reports for the name it was given: without a final ".zone", then
// without a final ".zone.gz", then without one final dot ("com.zone" and "com." give "com").
std::string ZoneNameOf(std::string_view name);

}  // namespace dv::dns::czds
