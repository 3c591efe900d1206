/*
 * Turns a zone name into a DNS query and the bytes of a reply into records. ParseMessage walks the
 * message front to back with a MessageReader: header, questions (skipped), then answers, whose
 * data goes through ExpandRdata. Names in a reply may point back to earlier bytes, so the reader
 * keeps the whole message and a record cannot be read from its own bytes alone. Lengths and
 * offsets from the wire are checked before use, and a bad one ends the parse with an error instead
 * of a partial result.
 */
#include "dns/axfr/message.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "dns/text_codec.h"

namespace dv::dns::axfr {

namespace {

constexpr std::size_t kHeaderSize = 12;
// Counts the length bytes and the closing zero byte as well as the letters.
constexpr std::size_t kMaxNameLength = 255;

Error Malformed(std::string_view what) {
  return Errorf(ErrorKind::kValidation, "malformed message: {}", what);
}

void PutU16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v >> 8));
  out.push_back(static_cast<char>(v & 0xff));
}

// Reads names and fields from a whole message, following compression pointers into it.
class MessageReader {
 public:
  explicit MessageReader(std::string_view msg) : msg_(msg) {}

  // The cursor that U16, U32 and Name advance. NameAt is const and takes its own offset, so record
  // data can be expanded without moving it.
  std::size_t pos = 0;

  // Compares by subtraction so that a large n cannot overflow; the first test keeps the
  // subtraction itself from wrapping.
  bool Has(std::size_t n) const { return pos <= msg_.size() && msg_.size() - pos >= n; }
  // Does no bounds check: the caller must know that at + 1 lies within the message.
  std::uint16_t U16At(std::size_t at) const {
    return static_cast<std::uint16_t>((static_cast<unsigned char>(msg_[at]) << 8) |
                                      static_cast<unsigned char>(msg_[at + 1]));
  }
  Result<std::uint16_t> U16() {
    if (!Has(2)) return Malformed("message cut short");
    const std::uint16_t v = U16At(pos);
    pos += 2;
    return v;
  }
  Result<std::uint32_t> U32() {
    DV_ASSIGN(const std::uint16_t hi, U16());
    DV_ASSIGN(const std::uint16_t lo, U16());
    return (static_cast<std::uint32_t>(hi) << 16) | lo;
  }

  // Appends the uncompressed wire form of the name at `at` to `out`; returns the offset just
  // after the name where it began (after its first pointer, when it has one).
  Result<std::size_t> NameAt(std::size_t at, std::string& out) const {
    std::size_t end = 0;  // 0 until the first pointer is taken
    std::size_t length = 0;
    int jumps = 0;
    while (true) {
      if (at >= msg_.size()) return Malformed("name runs past the end");
      const auto len = static_cast<unsigned char>(msg_[at]);
      if ((len & 0xC0) == 0xC0) {
        if (at + 1 >= msg_.size()) return Malformed("name runs past the end");
        // A pointer must lead backwards, but the labels read after it can run up to the same
        // pointer again. This count ends such a loop, as does the 255-byte limit once labels are
        // added.
        if (++jumps > 64) return Malformed("compression loop");
        // Only the first pointer sets the end: "www" at offset 30 with a pointer at 34 ends at 36,
        // wherever the pointer leads.
        if (end == 0) end = at + 2;
        // The low 14 bits are the offset: 0xC0 0x0C gives 12, the first byte after the header.
        const std::size_t target = U16At(at) & 0x3FFF;
        if (target >= at) return Malformed("compression pointer points forward");
        at = target;
        continue;
      }
      if ((len & 0xC0) != 0) return Malformed("reserved label type");
      if (at + 1 + len > msg_.size()) return Malformed("name runs past the end");
      length += 1 + len;
      if (length > kMaxNameLength) return Malformed("name longer than 255 bytes");
      // The closing zero byte is appended too, so the output is a complete wire name.
      out.append(msg_.substr(at, 1 + len));
      at += 1 + len;
      if (len == 0) return end == 0 ? at : end;
    }
  }
  Status Name(std::string& out) {
    DV_ASSIGN(pos, NameAt(pos, out));
    return {};
  }

 private:
  std::string_view msg_;
};

// The layout of record data that may hold compressed names: the fields in order, 'n' a name,
// a digit that many fixed bytes, 's' a character string, '*' the rest as it is.
std::string_view Layout(std::uint16_t type) {
  switch (type) {
    case 2: case 3: case 4: case 5: case 7: case 8: case 9: case 12:  // NS MD MF CNAME MB MG MR PTR
      return "n";
    case 6:  // SOA
      return "nn*";
    case 14: case 17:  // MINFO RP
      return "nn";
    case 15: case 18: case 21:  // MX AFSDB RT
      return "2n";
    case 26:  // PX
      return "2nn";
    case 33:  // SRV
      return "6n";
    case 35:  // NAPTR
      return "4sssn";
    default:
      return "";
  }
}

// The record data from rdata_start to rdata_end with its names uncompressed.
Result<std::string> ExpandRdata(const MessageReader& reader, std::string_view msg,
                                std::uint16_t type, std::size_t start, std::size_t end) {
  const std::string_view layout = Layout(type);
  // Types without a layout are copied byte for byte.
  if (layout.empty()) return std::string(msg.substr(start, end - start));
  std::string out;
  std::size_t at = start;
  for (const char field : layout) {
    if (field == 'n') {
      // NameAt is bounded by the message, not by this record; the check at the end of the loop
      // catches a name that runs past the record's data.
      DV_ASSIGN(at, reader.NameAt(at, out));
    } else if (field == 's') {
      if (at >= end) return Malformed("record data cut short");
      const std::size_t n = 1 + static_cast<unsigned char>(msg[at]);
      if (at + n > end) return Malformed("record data cut short");
      out.append(msg.substr(at, n));
      at += n;
    } else if (field == '*') {
      if (at > end) return Malformed("record data cut short");
      out.append(msg.substr(at, end - at));
      at = end;
    } else {
      const auto n = static_cast<std::size_t>(field - '0');
      if (at + n > end) return Malformed("record data cut short");
      out.append(msg.substr(at, n));
      at += n;
    }
    if (at > end) return Malformed("record data cut short");
  }
  // The fields must use up the data exactly: an MX record with a byte after its name is rejected.
  if (at != end) return Malformed("bytes left over in record data");
  return out;
}

}  // namespace

std::string FullyQualified(std::string_view zone) {
  std::string name(zone);
  if (name.empty() || name.back() != '.') name.push_back('.');
  return name;
}

Result<std::string> BuildQuery(std::uint16_t id, std::string_view name, std::uint16_t type,
                               bool recursion_desired) {
  std::string qname;
  if (name != ".") {
    std::size_t from = 0;
    const std::string_view body = name.ends_with('.') ? name.substr(0, name.size() - 1) : name;
    // For "se." the body is "se": the one label is written as 2, 's', 'e', then from becomes 3 and
    // the loop ends. An empty body still enters once, so an empty name fails on its empty label.
    while (from <= body.size()) {
      const std::size_t dot = std::min(body.find('.', from), body.size());
      const std::string_view label = body.substr(from, dot - from);
      // A label length must fit in 6 bits, as the top two mark pointers. Escapes are not decoded
      // here, so a backslash is refused.
      if (label.empty() || label.size() > 63 || label.find('\\') != std::string_view::npos) {
        return Errorf(ErrorKind::kValidation, "invalid zone name \"{}\"", name);
      }
      qname.push_back(static_cast<char>(label.size()));
      qname.append(label);
      from = dot + 1;
    }
  }
  qname.push_back('\0');
  if (qname.size() > kMaxNameLength) {
    return Errorf(ErrorKind::kValidation, "invalid zone name \"{}\"", name);
  }
  std::string out;
  PutU16(out, id);
  // 0x0100 is the recursion-desired bit.
  PutU16(out, recursion_desired ? 0x0100 : 0x0000);
  PutU16(out, 1);  // one question
  PutU16(out, 0);
  PutU16(out, 0);
  PutU16(out, 0);
  out += qname;
  PutU16(out, type);
  PutU16(out, kClassIn);
  return out;
}

Result<Message> ParseMessage(std::string_view wire) {
  if (wire.size() < kHeaderSize) return Malformed("shorter than its header");
  MessageReader r(wire);
  Message m;
  m.id = r.U16At(0);
  const std::uint16_t flags = r.U16At(2);
  m.rcode = static_cast<std::uint8_t>(flags & 0x0F);
  const std::uint16_t questions = r.U16At(4);
  const std::uint16_t answers = r.U16At(6);
  r.pos = kHeaderSize;
  for (std::uint16_t i = 0; i < questions; ++i) {
    // The question's name is read only to find where it ends; the 4 bytes after it are its type
    // and class.
    std::string ignored;
    DV_TRY(r.Name(ignored));
    if (!r.Has(4)) return Malformed("question cut short");
    r.pos += 4;
  }
  // The count comes from the wire but has 16 bits, so at most 65535 entries are reserved.
  m.answers.reserve(answers);
  for (std::uint16_t i = 0; i < answers; ++i) {
    std::string owner_wire;
    DV_TRY(r.Name(owner_wire));
    Record rec;
    DV_ASSIGN(rec.rr_type, r.U16());
    DV_ASSIGN(rec.rr_class, r.U16());
    DV_ASSIGN(rec.ttl, r.U32());
    DV_ASSIGN(const std::uint16_t rdlength, r.U16());
    // ExpandRdata relies on this check: it takes its end offset as lying within the message.
    if (!r.Has(rdlength)) return Malformed("record data runs past the end");
    DV_ASSIGN(rec.rdata, ExpandRdata(r, wire, rec.rr_type, r.pos, r.pos + rdlength));
    // Moves by the length on the wire, since the expanded data can be longer.
    r.pos += rdlength;
    AppendNameText(rec.owner, owner_wire);
    m.answers.push_back(std::move(rec));
  }
  return m;
}

std::string_view RcodeText(std::uint8_t rcode) {
  static constexpr std::array<std::string_view, 11> kNames = {
      "NOERROR", "FORMERR", "SERVFAIL", "NXDOMAIN", "NOTIMP", "REFUSED",
      "YXDOMAIN", "YXRRSET", "NXRRSET", "NOTAUTH", "NOTZONE"};
  // Codes 11 to 15 fit in the header's 4 bits but have no name here, so they give an empty text.
  return rcode < kNames.size() ? kNames[rcode] : std::string_view();
}

}  // namespace dv::dns::axfr
