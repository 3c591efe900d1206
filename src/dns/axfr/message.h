// DNS messages as the zone-transfer client sends and reads them: a query for one name and
// type, and the records of an answer with every name uncompressed, so each record reaches
// the formatter (dns/record.h) in the form a zone file gives it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "dns/record.h"

namespace dv::dns::axfr {

// The zone name as sent: a final dot added unless it has one ("se" becomes "se.").
std::string FullyQualified(std::string_view zone);

// A query in wire form (without the TCP length prefix): one question for `name` (text, fully
// qualified) with `type` and class IN. Fails with "invalid zone name %q" for a name that is
// not a valid domain name.
Result<std::string> BuildQuery(std::uint16_t id, std::string_view name, std::uint16_t type,
                               bool recursion_desired);

struct Message {
  std::uint16_t id = 0;
  std::uint8_t rcode = 0;                // the header's 4-bit response code
  std::vector<Record> answers;           // the answer section, names uncompressed
};

// Reads a message: the header and the answer section (authority and additional records are
// not looked at). A message that is cut short or holds a malformed name or record fails with
// "malformed message: <what>" (kind Validation).
Result<Message> ParseMessage(std::string_view wire);

// The standard mnemonic of a response code ("NOERROR", "REFUSED", ...); empty for a code
// without one.
std::string_view RcodeText(std::uint8_t rcode);

}  // namespace dv::dns::axfr
