/*
 * Turns the raw text of single columns into small structs, dates and numbers. The list and address
 * parsers share one splitting path: a list is cut at "|", each entry at "$", and the parts are
 * trimmed. The two-part parsers cut at the first "$" only. Splitting works on views into the
 * caller's text, and the results copy what they keep, so they may outlive it. Nothing is shared
 * between calls, so the functions can run side by side.
 */
#include "importer/bolagsverket/fields.h"

#include <array>
#include <charconv>

#include "common/text.h"

namespace dv::importer::bolagsverket {
namespace {

using common::TrimSpace;

// Calls f(part) for each part of s between separators, in order; an empty s is one empty part.
template <typename F>
void ForEachPart(std::string_view s, char sep, F&& f) {
  // Each turn drops at least the separator, so the loop ends. "a||b" gives "a", "" and "b", and a
  // trailing separator gives one last empty part.
  for (;;) {
    const std::size_t at = s.find(sep);
    f(s.substr(0, at));
    if (at == std::string_view::npos) return;
    s.remove_prefix(at + 1);
  }
}

// The first n parts of s between "$", each trimmed; missing parts are empty.
template <std::size_t n>
std::array<std::string_view, n> DollarParts(std::string_view s) {
  std::array<std::string_view, n> parts{};
  std::size_t i = 0;
  ForEachPart(s, '$', [&](std::string_view part) {
    // The count runs on past n, so surplus parts are dropped rather than written outside the
    // array.
    if (i < n) parts[i] = TrimSpace(part);
    ++i;
  });
  return parts;
}

// The entries of a list between "|" that have a first part (before trimming); each entry's
// first n parts, trimmed.
template <std::size_t n, typename F>
void ForEachEntry(std::string_view s, F&& f) {
  if (s.empty()) return;
  ForEachPart(s, '|', [&](std::string_view entry) {
    // Tested on the untrimmed entry: "$x" is skipped, while " $x" passes and yields an empty first
    // part.
    if (entry.empty() || entry.front() == '$') return;  // no first part
    f(DollarParts<n>(entry));
  });
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

OrgIdentitet ParseOrgIdentitet(std::string_view s) {
  OrgIdentitet out;
  const std::size_t at = s.find('$');
  for (const char c : TrimSpace(s.substr(0, at))) {
    if (c != '-') out.org_nr.push_back(c);
  }
  if (at != std::string_view::npos) out.id_type = TrimSpace(s.substr(at + 1));
  return out;
}

CodeText ParseCodeText(std::string_view s) {
  const std::size_t at = s.find('$');
  CodeText out;
  out.code = TrimSpace(s.substr(0, at));
  // Later "$" signs stay in the text: "A$B$C" gives code "A" and text "B$C".
  if (at != std::string_view::npos) out.text = TrimSpace(s.substr(at + 1));
  return out;
}

std::vector<OrgName> ParseOrganisationsnamn(std::string_view s) {
  std::vector<OrgName> out;
  ForEachEntry<4>(s, [&](const std::array<std::string_view, 4>& p) {
    out.push_back(
        OrgName{std::string(p[0]), std::string(p[1]), std::string(p[2]), std::string(p[3])});
  });
  return out;
}

std::vector<AvvOmstr> ParseAvvOmstr(std::string_view s) {
  std::vector<AvvOmstr> out;
  ForEachEntry<3>(s, [&](const std::array<std::string_view, 3>& p) {
    out.push_back(AvvOmstr{std::string(p[0]), std::string(p[1]), std::string(p[2])});
  });
  return out;
}

Postadress ParsePostadress(std::string_view s) {
  const auto p = DollarParts<5>(s);
  Postadress out{std::string(p[0]), std::string(p[1]), std::string(p[2]), std::string(p[3]),
                 std::string(p[4])};
  // Both tests must hold, so two codes or two towns stay as they are. "Gata 1$$Lund$114 55$" ends
  // with postnummer "114 55" and postort "Lund"; an empty third part is exchanged as well.
  if (!IsPostalCode(out.postnummer) && IsPostalCode(out.postort)) {
    std::swap(out.postnummer, out.postort);
  }
  return out;
}

bool IsPostalCode(std::string_view s) {
  const auto digits = [](std::string_view d) {
    for (const char c : d) {
      if (!IsDigit(c)) return false;
    }
    return true;
  };
  // Lengths are in bytes, so a no-break space, two bytes in UTF-8, makes seven and is refused.
  if (s.size() == 5) return digits(s);
  if (s.size() != 6) return false;
  const char gap = s[3];
  const bool space = gap == ' ' || gap == '\t' || gap == '\n' || gap == '\f' || gap == '\r';
  return space && digits(s.substr(0, 3)) && digits(s.substr(4));
}

Result<common::Timestamp> ParseDate(std::string_view s) {
  const std::string_view text = TrimSpace(s);
  if (text.empty()) return common::Timestamp{};
  if (auto date = common::ParseDate(text)) return *date;
  return Errorf(ErrorKind::kValidation, "invalid date {}: want YYYY-MM-DD", common::Quote(text));
}

std::int64_t ParseLopnummer(std::string_view s) {
  // A plus sign is allowed where a minus sign would be, and only there.
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    if (!s.empty() && s.front() == '-') return 0;
  }
  std::int64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Both tests are needed: "12x" parses as 12 without an error code but stops before the end,
  // while a lone "+" or an overflow sets the code.
  if (ec != std::errc() || end != s.data() + s.size()) return 0;
  return v;
}

}  // namespace dv::importer::bolagsverket
