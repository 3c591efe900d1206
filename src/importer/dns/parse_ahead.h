// Reading a zone file before the diff can compare it. The in-memory diff compares a record
// only once every live row of the zone is loaded, but reading the file is most of its time and
// need not wait for that: the file is read on a thread of its own from the start, each
// record's identity taken as it comes and the record kept in a compact form. Once the diff is
// ready, the kept records, then the rest of the file as it is read, are handed to it in file
// order, on the reading thread. The kept form is bounded (max_held bytes): when it is full the
// reading waits for the diff.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/context.h"
#include "common/error.h"
#include "dns/czds/parsed_record.h"
#include "dns/czds/zonefile.h"
#include "importer/dns/hash_table.h"
#include "importer/dns/record.h"
#include "importer/dns/util.h"

namespace dv::importer::dns {

// The most bytes of records a zone's read-ahead keeps while the live rows load: about 3.5
// million records of a delegation zone, at some 75 bytes each. Loading the rows takes about half
// as long as reading the file, so a zone within the in-memory limit keeps well under this
// unless the database is slow; the reading then waits rather than growing further.
inline constexpr std::size_t kParseAheadBytes = std::size_t{256} << 20;

// A record as the read-ahead hands it over: built only when asked for, since an unchanged
// record (nearly all of a re-read zone) needs its identity alone.
class AheadRecord {
 public:
  virtual const ::dv::dns::czds::ParsedRecord& Parsed() = 0;

 protected:
  ~AheadRecord() = default;
};

class ParseAhead {
 public:
  // id: the record's identity; serial: the serial of the zone's first SOA record as of this
  // record (0 before one).
  using Handler =
      std::function<Status(const RecordIdentity& id, std::uint32_t serial, AheadRecord& record)>;
  // Told of each record's natural-key hash a record or more before the handler gets it, so
  // that what the handler will look up can be fetched from memory meanwhile.
  using Prefetch = std::function<void(std::uint64_t nk_hash)>;

  // Starts reading the zone file at path on a thread of its own, as zone `zone` with id
  // zone_id (which the identities hash), keeping up to max_held bytes of records.
  ParseAhead(const Context& ctx, std::string path, std::string zone, std::int64_t zone_id,
             std::size_t max_held);
  // A reading nobody consumed is stopped; waits for the thread.
  ~ParseAhead();
  ParseAhead(const ParseAhead&) = delete;
  ParseAhead& operator=(const ParseAhead&) = delete;

  // Hands every record of the file to handler in file order, the kept ones first, on the
  // reading thread, and returns once the file is read or the reading stopped, with the parse's
  // outcome as ParseZoneFileWithOptions gives it (a handler's error as "handler error: %w";
  // the records before a syntax error are handed over before it is returned). Once only.
  ::dv::dns::czds::ParseOutcome Consume(Handler handler, Prefetch prefetch = {});

  // After Consume: how the file ended, and the hashes of the domains of all its records.
  const ZoneEnd& End() const;
  HashSet64& Domains();
  // The most bytes the kept records took at once; may be asked while the reading goes on.
  std::size_t PeakHeldBytes() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace dv::importer::dns
