// Text forms of the plain record types: addresses, names, numbers and character strings.
#include "dns/rdata_formats.h"

namespace dv::dns {
namespace {

// Tests ASCII ranges directly, so the answer doesn't depend on the locale as isalnum's would.
bool IsAlnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Hexadecimal groups of two bytes in lower case, joined by `sep` ("-" for EUI, ":" for the
// locators).
void AppendGroups(std::string& out, std::string_view bytes, std::size_t group, char sep) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // The separator goes before each group but the first. With group 2 and eight bytes it comes at
    // i = 2, 4 and 6, as in "2001:0db8:1140:1000", and leading zeros stay.
    if (i > 0 && i % group == 0) out.push_back(sep);
    // Without the cast a byte of 0x80 or more could be negative where char is signed, and the
    // shift would index before kHex.
    const auto b = static_cast<unsigned char>(bytes[i]);
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0x0F]);
  }
}

}  // namespace

// Checks the reader before appending, so it also catches a failed read of numbers made earlier by
// the caller.
bool AppendNameField(std::string& out, WireReader& r) {
  const std::string_view name = r.Name();
  if (!r.ok()) return false;
  AppendNameText(out, name);
  return true;
}

// Reports no failure itself: a caller must test the reader afterwards, directly or through
// AppendNameField or one of the Rest helpers. Any width other than 1 or 2 is read as four bytes.
void AppendNumbers(std::string& out, WireReader& r, std::initializer_list<int> widths) {
  bool first = true;
  for (const int width : widths) {
    if (!first) out.push_back(' ');
    first = false;
    AppendDecimal(out, width == 1 ? r.U8() : width == 2 ? r.U16() : r.U32());
  }
}

bool AppendHexRest(std::string& out, WireReader& r) {
  const std::string_view data = r.Rest();
  // Empty data is refused because the field would vanish from the text, leaving a record that
  // could not be read back.
  if (!r.ok() || data.empty()) return false;
  out.push_back(' ');
  AppendHex(out, data);
  return true;
}

bool AppendBase64Rest(std::string& out, WireReader& r) {
  const std::string_view data = r.Rest();
  if (!r.ok() || data.empty()) return false;
  out.push_back(' ');
  AppendBase64(out, data);
  return true;
}

// Takes exactly four bytes and leaves what follows in the reader, which lets FormatL32 use it for
// its second field.
bool FormatIpv4(std::string& out, WireReader& r) {
  const std::string_view a = r.Bytes(4);
  if (!r.ok()) return false;
  AppendIpv4(out, a);
  return true;
}

bool FormatIpv6(std::string& out, WireReader& r) {
  const std::string_view a = r.Bytes(16);
  if (!r.ok()) return false;
  AppendIpv6(out, a);
  return true;
}

bool FormatName(std::string& out, WireReader& r) { return AppendNameField(out, r); }

bool FormatTwoNames(std::string& out, WireReader& r) {
  if (!AppendNameField(out, r)) return false;
  out.push_back(' ');
  return AppendNameField(out, r);
}

// The number is appended before anything is checked. If the data was too short, AppendNameField
// returns false and the caller drops the text.
bool FormatPreferenceName(std::string& out, WireReader& r) {
  AppendDecimal(out, r.U16());
  out.push_back(' ');
  return AppendNameField(out, r);
}

bool FormatSoa(std::string& out, WireReader& r) {
  if (!FormatTwoNames(out, r)) return false;
  // The five numbers are serial, refresh, retry, expire and minimum. They are checked together by
  // the final r.ok().
  for (int i = 0; i < 5; ++i) {
    out.push_back(' ');
    AppendDecimal(out, r.U32());
  }
  return r.ok();
}

bool FormatStrings(std::string& out, WireReader& r) {
  bool first = true;
  while (r.Remaining() > 0) {
    const std::string_view s = r.CharString();
    if (!r.ok()) return false;
    if (!first) out.push_back(' ');
    first = false;
    AppendQuoted(out, s);
  }
  // `first` is still true only when the data held no string at all, which is malformed. A single
  // zero-length string is valid and gives a pair of quotes.
  return !first;
}

bool FormatHinfo(std::string& out, WireReader& r) {
  const std::string_view cpu = r.CharString();
  const std::string_view os = r.CharString();
  if (!r.ok()) return false;
  AppendQuoted(out, cpu);
  out.push_back(' ');
  AppendQuoted(out, os);
  return true;
}

bool FormatSrv(std::string& out, WireReader& r) {
  AppendNumbers(out, r, {2, 2, 2});
  out.push_back(' ');
  return AppendNameField(out, r);
}

bool FormatNaptr(std::string& out, WireReader& r) {
  AppendNumbers(out, r, {2, 2});
  // The three strings are flags, services and regexp. Each is checked before it is printed, and
  // the replacement name ends the record.
  for (int i = 0; i < 3; ++i) {
    const std::string_view s = r.CharString();
    if (!r.ok()) return false;
    out.push_back(' ');
    AppendQuoted(out, s);
  }
  out.push_back(' ');
  return AppendNameField(out, r);
}

bool FormatCert(std::string& out, WireReader& r) {
  // Certificate type, key tag and algorithm, all printed as numbers. A short read here is caught
  // by AppendBase64Rest.
  AppendNumbers(out, r, {2, 2, 1});
  return AppendBase64Rest(out, r);
}

// Base64 is the whole text here, so unlike AppendBase64Rest it puts no blank in front.
bool FormatBase64(std::string& out, WireReader& r) {
  const std::string_view data = r.Rest();
  if (data.empty()) return false;
  AppendBase64(out, data);
  return true;
}

bool FormatUri(std::string& out, WireReader& r) {
  AppendNumbers(out, r, {2, 2});
  // The target has no length byte on the wire: it is whatever follows priority and weight, and
  // must not be empty.
  const std::string_view target = r.Rest();
  if (!r.ok() || target.empty()) return false;
  out.push_back(' ');
  AppendQuoted(out, target);
  return true;
}

bool FormatCaa(std::string& out, WireReader& r) {
  const std::uint8_t flags = r.U8();
  const std::string_view tag = r.CharString();
  const std::string_view value = r.Rest();
  if (!r.ok() || tag.empty()) return false;
  // The tag is printed without quotes, so a blank or quote in it would break the text into other
  // fields. The value is quoted and may be empty: flags 0, tag "issue" and no value give 0 issue
  // "".
  for (const char c : tag) {
    if (!IsAlnum(c)) return false;
  }
  AppendDecimal(out, flags);
  out.push_back(' ');
  out.append(tag);
  out.push_back(' ');
  AppendQuoted(out, value);
  return true;
}

bool FormatL32(std::string& out, WireReader& r) {
  AppendDecimal(out, r.U16());
  out.push_back(' ');
  return FormatIpv4(out, r);
}

bool FormatLocator64(std::string& out, WireReader& r) {
  AppendDecimal(out, r.U16());
  const std::string_view locator = r.Bytes(8);
  if (!r.ok()) return false;
  out.push_back(' ');
  // The locator is the upper half of an IPv6 address, so it is written as four full groups,
  // without the "::" shortening.
  AppendGroups(out, locator, 2, ':');
  return true;
}

bool FormatEui48(std::string& out, WireReader& r) {
  const std::string_view a = r.Bytes(6);
  if (!r.ok()) return false;
  // One byte to a group, so six bytes give five dashes, as in "00-00-5e-00-53-2a".
  AppendGroups(out, a, 1, '-');
  return true;
}

bool FormatEui64(std::string& out, WireReader& r) {
  const std::string_view a = r.Bytes(8);
  if (!r.ok()) return false;
  AppendGroups(out, a, 1, '-');
  return true;
}

}  // namespace dv::dns
