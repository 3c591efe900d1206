// Text forms of the security records: keys, digests, signatures and denial-of-existence
// chains.
#include "dns/rdata_formats.h"
#include "dns/types.h"

namespace dv::dns {
namespace {

// Number fields separated by blanks: each entry is 1, 2 or 4 bytes wide.
template <std::size_t N>
void AppendNumbers(std::string& out, WireReader& r, const int (&widths)[N]) {
  for (std::size_t i = 0; i < N; ++i) {
    if (i > 0) out.push_back(' ');
    switch (widths[i]) {
      case 1:
        AppendDecimal(out, r.U8());
        break;
      case 2:
        AppendDecimal(out, r.U16());
        break;
      default:
        AppendDecimal(out, r.U32());
    }
  }
}

// " " and the digest in hexadecimal; the digest must not be empty.
bool AppendHexRest(std::string& out, WireReader& r) {
  const std::string_view data = r.Rest();
  if (!r.ok() || data.empty()) return false;
  out.push_back(' ');
  AppendHex(out, data);
  return true;
}

// The type bitmap of NSEC, NSEC3 and CSYNC (RFC 4034 4.1.2): each present type as " " and its
// text. Windows must come in rising order with 1 to 32 bitmap bytes each.
bool AppendTypeBitmap(std::string& out, WireReader& r) {
  int last_window = -1;
  while (r.remaining() > 0) {
    const int window = r.U8();
    const std::size_t len = r.U8();
    const std::string_view bits = r.Bytes(len);
    if (!r.ok() || window <= last_window || len == 0 || len > 32) return false;
    last_window = window;
    for (std::size_t i = 0; i < len; ++i) {
      const auto byte = static_cast<unsigned char>(bits[i]);
      if (byte == 0) continue;
      for (int bit = 0; bit < 8; ++bit) {
        if ((byte & (0x80 >> bit)) == 0) continue;
        out.push_back(' ');
        AppendTypeText(out, static_cast<std::uint16_t>(window * 256 + i * 8 + bit));
      }
    }
  }
  return true;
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

bool FormatDs(std::string& out, WireReader& r) {
  AppendNumbers(out, r, {2, 1, 1});
  return AppendHexRest(out, r);
}

bool FormatDnskey(std::string& out, WireReader& r) {
  AppendNumbers(out, r, {2, 1, 1});
  const std::string_view key = r.Rest();
  if (!r.ok() || key.empty()) return false;
  out.push_back(' ');
  AppendBase64(out, key);
  return true;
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
  const std::string_view signature = r.Rest();
  if (signature.empty()) return false;
  out.push_back(' ');
  AppendBase64(out, signature);
  return true;
}

bool FormatNsec(std::string& out, WireReader& r) {
  if (!AppendNameField(out, r)) return false;
  return AppendTypeBitmap(out, r);
}

bool FormatNsec3(std::string& out, WireReader& r) {
  AppendNumbers(out, r, {1, 1, 2});
  if (!AppendSalt(out, r)) return false;
  const std::string_view next = r.CharString();
  if (!r.ok() || next.empty()) return false;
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
