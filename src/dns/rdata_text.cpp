/*
 * Chooses how record data is written as text: in the form of its type or in the generic form.
 * FormatterFor is the single table behind that choice, so the question whether a type has a form
 * and the formatting itself cannot disagree. AppendRdataText runs the chosen formatter, checks its
 * result and falls back to AppendGenericRdata, so it produces text for any input.
 */
#include "dns/rdata_text.h"

#include "dns/rdata_formats.h"
#include "dns/text_codec.h"
#include "dns/types.h"

namespace dv::dns {
namespace {

// Types that share a wire layout share a formatter. A type added here also changes HasTextForm,
// and with it what zone-file lines look like, so the scanner must know the same type.
RdataFormatter FormatterFor(std::uint16_t type) {
  switch (type) {
    case 1:  // A
      return FormatIpv4;
    case 2:   // NS
    case 5:   // CNAME
    case 12:  // PTR
    case 39:  // DNAME
      return FormatName;
    case 6:
      return FormatSoa;
    case 13:
      return FormatHinfo;
    case 14:  // MINFO
    case 17:  // RP
      return FormatTwoNames;
    case 15:   // MX
    case 18:   // AFSDB
    case 21:   // RT
    case 36:   // KX
    case 107:  // LP
      return FormatPreferenceName;
    case 16:  // TXT
    case 99:  // SPF
      return FormatStrings;
    case 25:  // KEY
    case 48:  // DNSKEY
    case 60:  // CDNSKEY
      return FormatDnskey;
    case 28:
      return FormatIpv6;
    case 29:
      return FormatLoc;
    case 33:
      return FormatSrv;
    case 35:
      return FormatNaptr;
    case 37:
      return FormatCert;
    case 42:
      return FormatApl;
    case 43:  // DS
    case 59:  // CDS
      return FormatDs;
    case 44:
      return FormatSshfp;
    case 45:
      return FormatIpseckey;
    case 46:
      return FormatRrsig;
    case 47:
      return FormatNsec;
    case 49:  // DHCID
    case 61:  // OPENPGPKEY
      return FormatBase64;
    case 50:
      return FormatNsec3;
    case 51:
      return FormatNsec3Param;
    case 52:  // TLSA
    case 53:  // SMIMEA
      return FormatTlsa;
    case 62:
      return FormatCsync;
    case 63:
      return FormatZonemd;
    case 64:  // SVCB
    case 65:  // HTTPS
      return FormatSvcb;
    case 104:  // NID
    case 106:  // L64
      return FormatLocator64;
    case 105:
      return FormatL32;
    case 108:
      return FormatEui48;
    case 109:
      return FormatEui64;
    case 256:
      return FormatUri;
    case 257:
      return FormatCaa;
    default:
      return nullptr;
  }
}

}  // namespace

bool HasTextForm(std::uint16_t type) { return FormatterFor(type) != nullptr; }

bool ScannerReadsText(std::uint16_t type, std::string_view rdata) {
  if (!HasTextForm(type)) return false;
  bool readable = true;
  // The result is ignored on purpose: it is also false for types that name no others, and then
  // `readable` rightly stays true.
  ForEachNamedType(type, rdata, [&readable](std::uint16_t named) {
    if (!HasTextForm(named) && !TypeMnemonic(named).empty()) readable = false;
  });
  return readable;
}

void AppendGenericRdata(std::string& out, std::string_view rdata) {
  out.append("\\# ");
  AppendDecimal(out, rdata.size());
  // Returning here keeps "\# 0" free of a trailing blank. Bytes 0A FF give "\# 2 0AFF".
  if (rdata.empty()) return;
  out.push_back(' ');
  AppendHex(out, rdata);
}

void AppendRdataText(std::string& out, std::uint16_t type, std::string_view rdata) {
  // Formatters append straight to `out` and can fail halfway, so the starting length is kept to
  // cut back to. Text already in `out` is left alone.
  const std::size_t mark = out.size();
  if (const RdataFormatter format = FormatterFor(type); format != nullptr) {
    WireReader r(rdata);
    // Success alone is not enough: an NSEC3PARAM record with a byte after its salt formats well
    // but leaves input, so Done() sends it to the generic form.
    if (format(out, r) && r.Done() && out.size() > mark) return;
    out.resize(mark);
  }
  AppendGenericRdata(out, rdata);
}

std::string RdataText(std::uint16_t type, std::string_view rdata) {
  std::string s;
  AppendRdataText(s, type, rdata);
  return s;
}

}  // namespace dv::dns
