// Text forms of the security records: keys, digests, signatures and denial-of-existence
// chains.
#include "dns/rdata_formats.h"
#include "dns/types.h"

namespace dv::dns {
namespace {

// The type bitmap: each present type as " " and its text.
bool AppendTypeBitmap(std::string& out, WireReader& r) {
  return ForEachBitmapType(r, [&out](std::uint16_t type) {
    out.push_back(' ');
    AppendTypeText(out, type);
  });
}

// The salt of NSEC3 and NSEC3PARAM: "-" when empty, else hexadecimal.
bool AppendSalt(std::string& out, WireReader& r) {
  const std::string_view salt = r.CharString();
  if (!r.ok()) return false;
  out.push_back(' ');
  if (salt.empty()) {
    out.push_back('-');
  } else {
    AppendHex(out, salt);
  }
  return true;
}

}  // namespace

bool ForEachNamedType(std::uint16_t type, std::string_view rdata,
                      const std::function<void(std::uint16_t)>& fn) {
  WireReader r(rdata);
  switch (type) {
    case kTypeRrsig:
      fn(r.U16());
      return r.ok();
    case kTypeNsec:
      r.Name();
      break;
    case kTypeNsec3:
      r.Bytes(4);
      r.CharString();
      r.CharString();
      break;
    case 62:  // CSYNC
      r.Bytes(6);
      break;
    default:
      return false;
  }
  return r.ok() && ForEachBitmapType(r, fn);
}

bool FormatDs(std::string& out, WireReader& r) {
  AppendNumbers(out, r, {2, 1, 1});
  return AppendHexRest(out, r);
}

bool FormatDnskey(std::string& out, WireReader& r) {
  AppendNumbers(out, r, {2, 1, 1});
  return AppendBase64Rest(out, r);
}

bool FormatRrsig(std::string& out, WireReader& r) {
  AppendTypeText(out, r.U16());
  out.push_back(' ');
  AppendNumbers(out, r, {1, 1, 4});
  out.push_back(' ');
  AppendTimestamp(out, r.U32());
  out.push_back(' ');
  AppendTimestamp(out, r.U32());
  out.push_back(' ');
  AppendDecimal(out, r.U16());
  out.push_back(' ');
  if (!AppendNameField(out, r)) return false;
  return AppendBase64Rest(out, r);
}

bool FormatNsec(std::string& out, WireReader& r) {
  if (!AppendNameField(out, r)) return false;
  return AppendTypeBitmap(out, r);
}

bool FormatNsec3(std::string& out, WireReader& r) {
  AppendNumbers(out, r, {1, 1, 2});
  if (!AppendSalt(out, r)) return false;
  // A hash whose length is not a multiple of five bytes has no unpadded base32 form that
  // reads back (real hashes are 20 bytes): such data is written generically.
  const std::string_view next = r.CharString();
  if (!r.ok() || next.empty() || next.size() % 5 != 0) return false;
  out.push_back(' ');
  AppendBase32Hex(out, next);
  return AppendTypeBitmap(out, r);
}

bool FormatNsec3Param(std::string& out, WireReader& r) {
  AppendNumbers(out, r, {1, 1, 2});
  return AppendSalt(out, r);
}

bool FormatTlsa(std::string& out, WireReader& r) {
  AppendNumbers(out, r, {1, 1, 1});
  return AppendHexRest(out, r);
}

bool FormatSshfp(std::string& out, WireReader& r) {
  AppendNumbers(out, r, {1, 1});
  return AppendHexRest(out, r);
}

bool FormatZonemd(std::string& out, WireReader& r) {
  AppendNumbers(out, r, {4, 1, 1});
  return AppendHexRest(out, r);
}

bool FormatCsync(std::string& out, WireReader& r) {
  AppendNumbers(out, r, {4, 2});
  if (!r.ok()) return false;
  return AppendTypeBitmap(out, r);
}

}  // namespace dv::dns
