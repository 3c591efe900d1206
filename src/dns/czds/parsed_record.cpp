/*
 * Turns a wire-form record into text columns and reads single facts out of names and SOA data.
 * ParseRR writes the header fields and the data's text first, then FillParts adds the
 * type-specific parts, partly from that text, so this order matters. Malformed data leaves those
 * parts empty or 0 and raises no error. ExtractDomain returns a view into its argument, which must
 * outlive the result.
 */
#include "dns/czds/parsed_record.h"

#include "dns/rdata_text.h"
#include "dns/text_codec.h"
#include "dns/types.h"
#include "dns/wire_reader.h"

namespace dv::dns::czds {
namespace {

// The name that makes up the rest of `r` (the tails of MX and SRV).
void AppendTrailingName(std::string& out, WireReader& r) {
  const std::string_view name = r.Name();
  if (r.Done()) AppendNameText(out, name);
}

void FillParts(const dns::Record& record, ParsedRecord& out) {
  WireReader r(record.rdata);
  switch (record.rr_type) {
    case kTypeA:
      // Data of another length leaves the address empty.
      if (record.rdata.size() == 4) AppendIpv4(out.address, record.rdata);
      break;
    case kTypeAaaa:
      if (record.rdata.size() == 16) AppendIpv6(out.address, record.rdata);
      break;
    case kTypeNs:
    case kTypeCname:
    case kTypePtr:
      // The data is the name alone: its text, unless written generically, is the target.
      if (!out.rdata.starts_with("\\#")) out.target.assign(out.rdata);
      break;
    case kTypeMx: {
      const std::uint16_t preference = r.U16();
      AppendTrailingName(out.target, r);
      // An empty target means the name was malformed or followed by extra bytes, so the preference
      // is dropped with it.
      if (!out.target.empty()) out.priority = preference;
      break;
    }
    case kTypeSrv: {
      const std::uint16_t priority = r.U16();
      r.Bytes(4);  // weight and port are not kept
      AppendTrailingName(out.target, r);
      if (!out.target.empty()) out.priority = priority;
      break;
    }
    case kTypeTxt: {
      while (r.Remaining() > 0) {
        const std::string_view s = r.CharString();
        if (!r.ok()) break;
        AppendEscaped(out.txt, s);
      }
      // A string cut short may follow good ones, so the text gathered so far is thrown away. TXT
      // data must hold at least one string.
      if (!r.Done() || record.rdata.empty()) out.txt.clear();
      break;
    }
    default:
      break;
  }
}

}  // namespace

void ParseRR(const dns::Record& record, ParsedRecord& out) {
  out.name.assign(record.owner);
  out.ttl = record.ttl;
  out.rr_class.assign(ClassMnemonic(record.rr_class));
  if (out.rr_class.empty()) out.rr_class = ClassText(record.rr_class);
  out.rr_type.clear();
  AppendTypeText(out.rr_type, record.rr_type);
  out.rdata.clear();
  AppendRdataText(out.rdata, record.rr_type, record.rdata);
  // FillParts sets only its own type's parts, so without these resets a reused `out` would carry
  // the previous record's values.
  out.address.clear();
  out.target.clear();
  out.priority = 0;
  out.txt.clear();
  FillParts(record, out);
}

ParsedRecord ParseRR(const dns::Record& record) {
  ParsedRecord out;
  ParseRR(record, out);
  return out;
}

std::string ExtractRdata(const dns::Record& record) { return dns::RdataText(record); }

std::string_view ExtractDomain(std::string_view name) {
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  const std::size_t last = name.rfind('.');
  if (last == std::string_view::npos) return name;
  // With the only dot at 0, last - 1 would wrap around and the search would find that same dot
  // again. For "mail.example.se" last is 12 and before is 4, giving the 7 characters from 5.
  const std::size_t before = last == 0 ? std::string_view::npos : name.rfind('.', last - 1);
  const std::size_t start = before == std::string_view::npos ? 0 : before + 1;
  return name.substr(start, last - start);
}

bool SoaSerial(std::string_view rdata, std::uint32_t& serial) {
  WireReader r(rdata);
  r.Name();
  r.Name();
  const std::uint32_t value = r.U32();
  // Skips refresh, retry, expire and minimum, four bytes each. The data must end right there, and
  // `serial` is untouched on failure.
  r.Bytes(16);
  if (!r.Done()) return false;
  serial = value;
  return true;
}

}  // namespace dv::dns::czds
