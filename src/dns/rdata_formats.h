// The text form of each record type, one function per layout, for rdata_text.cpp's dispatch
// only. Each reads its fields from the reader, appends their text and returns whether the
// data was well formed and fully read; on false the caller discards what was appended.
#pragma once

#include <cstdint>
#include <string>

#include "dns/wire_reader.h"

namespace dv::dns {

using RdataFormatter = bool (*)(std::string& out, WireReader& r);

// Reads an uncompressed name and appends its text; false when none is there.
bool AppendNameField(std::string& out, WireReader& r);

// Plain data (rdata_formats_basic.cpp).
bool FormatIpv4(std::string& out, WireReader& r);             // A
bool FormatIpv6(std::string& out, WireReader& r);             // AAAA
bool FormatName(std::string& out, WireReader& r);             // NS, CNAME, PTR, DNAME
bool FormatTwoNames(std::string& out, WireReader& r);         // MINFO, RP
bool FormatPreferenceName(std::string& out, WireReader& r);   // MX, AFSDB, RT, KX, LP
bool FormatSoa(std::string& out, WireReader& r);
bool FormatStrings(std::string& out, WireReader& r);          // TXT, SPF
bool FormatHinfo(std::string& out, WireReader& r);
bool FormatSrv(std::string& out, WireReader& r);
bool FormatNaptr(std::string& out, WireReader& r);
bool FormatCert(std::string& out, WireReader& r);
bool FormatBase64(std::string& out, WireReader& r);           // DHCID, OPENPGPKEY
bool FormatUri(std::string& out, WireReader& r);
bool FormatCaa(std::string& out, WireReader& r);
bool FormatL32(std::string& out, WireReader& r);
bool FormatLocator64(std::string& out, WireReader& r);        // NID, L64
bool FormatEui48(std::string& out, WireReader& r);
bool FormatEui64(std::string& out, WireReader& r);

// Security records (rdata_formats_dnssec.cpp).
bool FormatDs(std::string& out, WireReader& r);               // DS, CDS
bool FormatDnskey(std::string& out, WireReader& r);           // DNSKEY, CDNSKEY, KEY
bool FormatRrsig(std::string& out, WireReader& r);
bool FormatNsec(std::string& out, WireReader& r);
bool FormatNsec3(std::string& out, WireReader& r);
bool FormatNsec3Param(std::string& out, WireReader& r);
bool FormatTlsa(std::string& out, WireReader& r);             // TLSA, SMIMEA
bool FormatSshfp(std::string& out, WireReader& r);
bool FormatZonemd(std::string& out, WireReader& r);
bool FormatCsync(std::string& out, WireReader& r);

// Structured data (rdata_formats_structured.cpp).
bool FormatLoc(std::string& out, WireReader& r);
bool FormatApl(std::string& out, WireReader& r);
bool FormatIpseckey(std::string& out, WireReader& r);
bool FormatSvcb(std::string& out, WireReader& r);             // SVCB, HTTPS

}  // namespace dv::dns
