// One record of a zone file as the importers take it: the header and the data as text, and
// the parts of a few types that are stored in columns of their own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "dns/record.h"

namespace dv::dns::czds {

struct ParsedRecord {
  std::string name;  // owner name, absolute with the final dot
  std::uint32_t ttl = 0;
  std::string rr_class;        // "IN", ...; CLASSnnn for a code without a mnemonic
  std::string rr_type;         // "A", "NS", ...; TYPEnnn for a code without a mnemonic
  std::string rdata;           // the data in presentation form (dns::AppendRdataText)
  std::string address;         // A, AAAA: the address
  std::string target;          // NS, CNAME, PTR: the name; MX: the exchange; SRV: the target
  std::uint16_t priority = 0;  // MX: the preference; SRV: the priority
  std::string txt;  // TXT: the strings joined without a separator, each as written in the
                    // data between its quotes (with its escapes)
};

// Fills `out` from a record, reusing its strings. The parts of A, AAAA, NS, CNAME, PTR, MX,
// SRV and TXT records are filled only when the data is well formed (its text is then not the
// generic form); every other field of another kind stays empty or 0.
void ParseRR(const dns::Record& record, ParsedRecord& out);
ParsedRecord ParseRR(const dns::Record& record);

// The record data as presentation text.
std::string ExtractRdata(const dns::Record& record);

// The domain that domain counting counts for an owner name: without its final dot, the
// second-to-last of its dot-separated pieces, or the whole name when it has fewer than two
// ("mail.example.se." and "example.se." give "example", "se." gives "se", "." gives "").
std::string_view ExtractDomain(std::string_view name);

// The serial of an SOA record's data; absent when the data is not a well-formed SOA.
bool SoaSerial(std::string_view rdata, std::uint32_t& serial);

}  // namespace dv::dns::czds
