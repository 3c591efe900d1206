// The text form of each record type, one function per layout, for rdata_text.cpp's dispatch
// only. Each reads its fields from the reader, appends their text and returns whether the
// data was well formed and fully read; on false the caller discards what was appended.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

#include "dns/wire_reader.h"

namespace dv::dns {

using RdataFormatter = bool (*)(std::string& out, WireReader& r);

// Reads an uncompressed name and appends its text; false when none is there.
bool AppendNameField(std::string& out, WireReader& r);
// Reads numbers of the given widths (1, 2 or 4 bytes) and appends them, blank-separated.
void AppendNumbers(std::string& out, WireReader& r, std::initializer_list<int> widths);
// " " and the rest of the data in hexadecimal, or in base64; false when nothing is left.
bool AppendHexRest(std::string& out, WireReader& r);
bool AppendBase64Rest(std::string& out, WireReader& r);

// Plain data (rdata_formats_basic.cpp).
bool FormatIpv4(std::string& out, WireReader& r);            // A
bool FormatIpv6(std::string& out, WireReader& r);            // AAAA
bool FormatName(std::string& out, WireReader& r);            // NS, CNAME, PTR, DNAME
bool FormatTwoNames(std::string& out, WireReader& r);        // MINFO, RP
bool FormatPreferenceName(std::string& out, WireReader& r);  // MX, AFSDB, RT, KX, LP
bool FormatSoa(std::string& out, WireReader& r);
bool FormatStrings(std::string& out, WireReader& r);  // TXT, SPF
bool FormatHinfo(std::string& out, WireReader& r);
bool FormatSrv(std::string& out, WireReader& r);
bool FormatNaptr(std::string& out, WireReader& r);
bool FormatCert(std::string& out, WireReader& r);
bool FormatBase64(std::string& out, WireReader& r);  // DHCID, OPENPGPKEY
bool FormatUri(std::string& out, WireReader& r);
bool FormatCaa(std::string& out, WireReader& r);
bool FormatL32(std::string& out, WireReader& r);
bool FormatLocator64(std::string& out, WireReader& r);  // NID, L64
bool FormatEui48(std::string& out, WireReader& r);
bool FormatEui64(std::string& out, WireReader& r);

// Calls fn(type) for each type present in a type bitmap of NSEC, NSEC3 and CSYNC (RFC 4034
// 4.1.2) that fills the rest of `r`; false when the bitmap is malformed (windows not in rising
// order, or not of 1 to 32 bytes).
template <typename Fn>
bool ForEachBitmapType(WireReader& r, Fn&& fn) {
  int last_window = -1;
  while (r.Remaining() > 0) {
    const int window = r.U8();
    const std::size_t len = r.U8();
    const std::string_view bits = r.Bytes(len);
    if (!r.ok() || window <= last_window || len == 0 || len > 32) return false;
    last_window = window;
    for (std::size_t i = 0; i < len; ++i) {
      const auto byte = static_cast<unsigned char>(bits[i]);
      if (byte == 0) continue;
      for (int bit = 0; bit < 8; ++bit) {
        if ((byte & (0x80 >> bit)) != 0) fn(static_cast<std::uint16_t>(window * 256 + i * 8 + bit));
      }
    }
  }
  return true;
}

// The record types that RRSIG, NSEC, NSEC3 and CSYNC data names (the covered type, the
// bitmap), each passed to fn; false when the data is malformed or of another type.
bool ForEachNamedType(std::uint16_t type, std::string_view rdata,
                      const std::function<void(std::uint16_t)>& fn);

// Security records (rdata_formats_dnssec.cpp).
bool FormatDs(std::string& out, WireReader& r);      // DS, CDS
bool FormatDnskey(std::string& out, WireReader& r);  // DNSKEY, CDNSKEY, KEY
bool FormatRrsig(std::string& out, WireReader& r);
bool FormatNsec(std::string& out, WireReader& r);
bool FormatNsec3(std::string& out, WireReader& r);
bool FormatNsec3Param(std::string& out, WireReader& r);
bool FormatTlsa(std::string& out, WireReader& r);  // TLSA, SMIMEA
bool FormatSshfp(std::string& out, WireReader& r);
bool FormatZonemd(std::string& out, WireReader& r);
bool FormatCsync(std::string& out, WireReader& r);

// Structured data (rdata_formats_structured.cpp).
bool FormatLoc(std::string& out, WireReader& r);
bool FormatApl(std::string& out, WireReader& r);
bool FormatIpseckey(std::string& out, WireReader& r);
bool FormatSvcb(std::string& out, WireReader& r);  // SVCB, HTTPS

}  // namespace dv::dns
