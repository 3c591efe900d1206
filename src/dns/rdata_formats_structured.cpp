// Text forms of the record types whose data has an inner structure: locations, address
// prefix lists, IPsec keys and service bindings.
#include "dns/rdata_formats.h"

#include <algorithm>
#include <vector>

namespace dv::dns {
namespace {

// "<metres>.<centimetres>m"; a negative value gets a minus sign.
void AppendMetres(std::string& out, std::int64_t centimetres) {
  // The sign is written apart from the digits because -50 / 100 is 0 and would lose it: -50 gives
  // "-0.50m" and 12345 gives "123.45m".
  if (centimetres < 0) {
    out.push_back('-');
    centimetres = -centimetres;
  }
  AppendDecimal(out, static_cast<std::uint64_t>(centimetres / 100));
  out.push_back('.');
  out.push_back(static_cast<char>('0' + centimetres % 100 / 10));
  out.push_back(static_cast<char>('0' + centimetres % 10));
  out.push_back('m');
}

// A LOC precision byte: mantissa and power of ten, each 0 to 9, in centimetres.
bool AppendPrecision(std::string& out, std::uint8_t b) {
  // The byte 0x12 is 1 times ten squared, 100 cm, written " 1.00m". The largest value, 0x99, is
  // 9,000,000,000 cm, which needs the 64-bit type.
  const int mantissa = b >> 4, exponent = b & 0x0F;
  if (mantissa > 9 || exponent > 9) return false;
  std::int64_t cm = mantissa;
  for (int i = 0; i < exponent; ++i) cm *= 10;
  out.push_back(' ');
  AppendMetres(out, cm);
  return true;
}

// "d m s.sss H": degrees, minutes and seconds with milliseconds, then the hemisphere.
bool AppendAngle(std::string& out, std::uint32_t raw, char positive, char negative,
                 std::int64_t max_degrees) {
  // The wire value counts thousandths of an arc second, with 2^31 standing for zero. Widening to
  // 64 bits first keeps the subtraction signed and lets raw 0 be negated.
  std::int64_t v = static_cast<std::int64_t>(raw) - (std::int64_t{1} << 31);
  // The hemisphere is chosen before the sign is dropped; an angle of exactly zero takes the
  // positive letter.
  const char hemisphere = v >= 0 ? positive : negative;
  if (v < 0) v = -v;
  // One degree is 3,600,000 units. The limit itself passes, so 90 0 0.000 is accepted and one unit
  // more is not.
  if (v > max_degrees * 3600000) return false;
  AppendDecimal(out, static_cast<std::uint64_t>(v / 3600000));
  out.push_back(' ');
  AppendDecimal(out, static_cast<std::uint64_t>(v / 60000 % 60));
  out.push_back(' ');
  // For v = 185,412,500 the divisions give 51 degrees and 30 minutes, and 12,500 is left here, so
  // the text is "51 30 12.500" and the letter.
  const std::int64_t ms = v % 60000;
  AppendDecimal(out, static_cast<std::uint64_t>(ms / 1000));
  out.push_back('.');
  out.push_back(static_cast<char>('0' + ms / 100 % 10));
  out.push_back(static_cast<char>('0' + ms / 10 % 10));
  out.push_back(static_cast<char>('0' + ms % 10));
  out.push_back(' ');
  out.push_back(hemisphere);
  return true;
}

// The service-parameter keys the zone-file scanner reads by name; others are keyNNNNN.
constexpr std::string_view kSvcKeyNames[] = {"mandatory", "alpn", "no-default-alpn", "port",
                                             "ipv4hint",  "ech",  "ipv6hint"};

// The key number is the index into kSvcKeyNames, so the order of that array must not change. Key 3
// gives "port" and key 7, the first past the end, gives "key7" without leading zeros.
void AppendSvcKey(std::string& out, std::uint16_t key) {
  if (key < std::size(kSvcKeyNames)) {
    out.append(kSvcKeyNames[key]);
    return;
  }
  out.append("key");
  AppendDecimal(out, key);
}

// A protocol id of an alpn list written without escapes: printable, and none of the
// characters that would need one in a comma-separated list.
bool PlainAlpnId(std::string_view id) {
  // An empty id would leave nothing between two commas of the list.
  if (id.empty()) return false;
  for (const char c : id) {
    const auto b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b >= 0x7F) return false;
    switch (b) {
      case ',':
      case '\\':
      case '"':
      case ';':
      case '(':
      case ')':
        return false;
      default:
        break;
    }
  }
  return true;
}

// "=value" of one service parameter, or nothing for a parameter without a value.
bool AppendSvcValue(std::string& out, std::uint16_t key, std::string_view value) {
  // The case numbers match the indexes of kSvcKeyNames. A false result may leave part of the value
  // in `out`; AppendRdataText cuts it off and writes the whole record generically.
  WireReader r(value);
  switch (key) {
    case 0:  // mandatory: a list of keys
      if (value.empty() || value.size() % 2 != 0) return false;
      out.push_back('=');
      // The even, non-zero size checked above means each U16 has its two bytes, so the reader
      // needs no test in the loop.
      for (bool first = true; r.Remaining() > 0; first = false) {
        if (!first) out.push_back(',');
        AppendSvcKey(out, r.U16());
      }
      return true;
    case 1:  // alpn: length-prefixed protocol ids
      if (value.empty()) return false;
      out.push_back('=');
      for (bool first = true; r.Remaining() > 0; first = false) {
        // A length byte precedes each id: 2, "h2", 8, "http/1.1" comes out as "=h2,http/1.1".
        const std::string_view id = r.CharString();
        if (!r.ok() || !PlainAlpnId(id)) return false;
        if (!first) out.push_back(',');
        out.append(id);
      }
      return true;
    case 2:  // no-default-alpn
      // The key alone is the whole text, so success writes nothing and a value of any length is
      // rejected.
      return value.empty();
    case 3:  // port
      if (value.size() != 2) return false;
      out.push_back('=');
      AppendDecimal(out, r.U16());
      return true;
    case 4:  // ipv4hint
    case 6:  // ipv6hint
    {
      // The value is a plain run of addresses, so its size must be a multiple of one address: 8
      // bytes under key 4 are two addresses, 6 bytes fail.
      const std::size_t width = key == 4 ? 4 : 16;
      if (value.empty() || value.size() % width != 0) return false;
      out.push_back('=');
      for (std::size_t i = 0; i < value.size(); i += width) {
        if (i > 0) out.push_back(',');
        if (key == 4) {
          AppendIpv4(out, value.substr(i, 4));
        } else {
          AppendIpv6(out, value.substr(i, 16));
        }
      }
      return true;
    }
    case 5:  // ech
      if (value.empty()) return false;
      out.push_back('=');
      AppendBase64(out, value);
      return true;
    default:
      // A key outside the table has no known inner form, so its bytes are quoted as they stand,
      // and an empty value leaves the bare key.
      if (value.empty()) return true;
      out.push_back('=');
      AppendQuoted(out, value);
      return true;
  }
}

}  // namespace

bool FormatLoc(std::string& out, WireReader& r) {
  if (r.U8() != 0) return false;  // only version 0 is defined
  // The reads must keep the wire order, in which the three precision bytes come first, although
  // the text puts them last.
  const std::uint8_t size = r.U8(), horizontal = r.U8(), vertical = r.U8();
  const std::uint32_t latitude = r.U32(), longitude = r.U32(), altitude = r.U32();
  if (!r.ok()) return false;
  if (!AppendAngle(out, latitude, 'N', 'S', 90)) return false;
  out.push_back(' ');
  if (!AppendAngle(out, longitude, 'E', 'W', 180)) return false;
  out.push_back(' ');
  // Altitude is in centimetres from 100,000 m below the reference: raw 10,000,000 gives "0.00m"
  // and raw 0 gives "-100000.00m". The cast comes first so that a small value does not wrap.
  AppendMetres(out, static_cast<std::int64_t>(altitude) - 10000000);
  // AppendPrecision writes its own leading blank, so none is added between the fields.
  return AppendPrecision(out, size) && AppendPrecision(out, horizontal) &&
         AppendPrecision(out, vertical);
}

// Empty data succeeds without writing anything; AppendRdataText sees that no text was added and
// writes "\# 0".
bool FormatApl(std::string& out, WireReader& r) {
  for (bool first = true; r.Remaining() > 0; first = false) {
    const std::uint16_t family = r.U16();
    const std::uint8_t prefix = r.U8();
    const std::uint8_t flags = r.U8();
    // The low seven bits hold the address length and the top bit marks a negated entry, written
    // with "!".
    const std::size_t len = flags & 0x7F;
    const std::string_view part = r.Bytes(len);
    if (!r.ok()) return false;
    const std::size_t width = family == 1 ? 4 : family == 2 ? 16 : 0;
    // Family 1 allows prefixes up to 32 and family 2 up to 128. The bound on len also keeps the
    // copy below inside `address`.
    if (width == 0 || len > width || prefix > width * 8) return false;
    if (!first) out.push_back(' ');
    if ((flags & 0x80) != 0) out.push_back('!');
    AppendDecimal(out, family);
    out.push_back(':');
    // The address may be cut short on the wire. The zeroed array supplies the rest: bytes 10 and 1
    // in family 1 are formatted as 10, 1, 0, 0.
    char address[16] = {};
    part.copy(address, len);
    if (family == 1) {
      AppendIpv4(out, std::string_view(address, 4));
    } else {
      AppendIpv6(out, std::string_view(address, 16));
    }
    out.push_back('/');
    AppendDecimal(out, prefix);
  }
  return true;
}

bool FormatIpseckey(std::string& out, WireReader& r) {
  AppendDecimal(out, r.U8());
  out.push_back(' ');
  // The gateway type decides how many bytes the gateway takes, so an unknown type leaves no way to
  // find where the key starts.
  const std::uint8_t gateway_type = r.U8();
  AppendDecimal(out, gateway_type);
  out.push_back(' ');
  const std::uint8_t algorithm = r.U8();
  AppendDecimal(out, algorithm);
  out.push_back(' ');
  switch (gateway_type) {
    case 0:
      out.push_back('.');
      break;
    case 1:
      if (!FormatIpv4(out, r)) return false;
      break;
    case 2:
      if (!FormatIpv6(out, r)) return false;
      break;
    case 3:
      if (!AppendNameField(out, r)) return false;
      break;
    default:
      return false;
  }
  // The key is whatever follows the gateway. An empty one adds no blank, which keeps the line free
  // of a trailing one.
  const std::string_view key = r.Rest();
  if (algorithm == 0 && !key.empty()) return false;  // algorithm 0: no key
  if (!key.empty()) {
    out.push_back(' ');
    AppendBase64(out, key);
  }
  // This also catches a header that was too short, as the single-byte reads above are not tested
  // one by one.
  return r.ok();
}

bool FormatSvcb(std::string& out, WireReader& r) {
  AppendDecimal(out, r.U16());
  out.push_back(' ');
  if (!AppendNameField(out, r)) return false;
  struct Param {
    std::uint16_t key;
    std::string_view value;
  };
  // The parameters are collected before any is written, because the check of key 0 depends on
  // those that come after it. The values are views into the record data, not copies.
  std::vector<Param> params;
  while (r.Remaining() > 0) {
    const std::uint16_t key = r.U16();
    const std::string_view value = r.Bytes(r.U16());
    // Keys appear once each, in rising order.
    if (!r.ok() || (!params.empty() && key <= params.back().key)) return false;
    params.push_back({key, value});
  }
  // The keys that "mandatory" lists must be other parameters present, each listed once.
  if (!params.empty() && params.front().key == 0) {
    // Rising order means that key 0 can only be the first parameter, so looking at the front is
    // enough.
    WireReader m(params.front().value);
    std::vector<std::uint16_t> listed;
    while (m.Remaining() > 0) {
      const std::uint16_t key = m.U16();
      // The search starts after the front, so a list that names key 0 itself fails. Listing 3
      // passes only when a port parameter is present.
      const bool present = std::any_of(params.begin() + 1, params.end(),
                                       [key](const Param& p) { return p.key == key; });
      if (!m.ok() || !present || std::find(listed.begin(), listed.end(), key) != listed.end()) {
        return false;
      }
      listed.push_back(key);
    }
  }
  for (const Param& p : params) {
    out.push_back(' ');
    AppendSvcKey(out, p.key);
    if (!AppendSvcValue(out, p.key, p.value)) return false;
  }
  return true;
}

}  // namespace dv::dns
