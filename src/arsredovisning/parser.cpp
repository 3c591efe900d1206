/*
 * Reads an inline-XBRL report from a file, a stream or memory and collects its facts and metadata.
 * The three entry points enforce the same size limit and then meet in ParseDocument, which walks
 * the HTML tree separately for the title, the meta tags and the facts. BuildFact turns one element
 * into a fact; ExtractFacts gives it a category, stores it and passes it to ApplyMetadata. Steps
 * that need the complete list of facts, the title fallback for the organisation number and the
 * core figures, come last.
 */
#include "arsredovisning/parser.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <istream>
#include <optional>

#include "arsredovisning/html.h"
#include "arsredovisning/metadata.h"
#include "arsredovisning/metrics.h"
#include "arsredovisning/numeric_value.h"
#include "arsredovisning/taxonomy.h"
#include "common/error.h"
#include "common/fsutil/sys_error.h"
#include "common/text.h"

namespace dv::arsredovisning {

namespace {

Error TooLarge() {
  return Errorf(ErrorKind::kValidation, "parsing HTML: document is larger than {} bytes",
                kMaxDocumentBytes);
}

// Inline-XBRL elements: any tag with the "ix:" prefix, and the standard's element names
// written without one.
bool IsInlineXbrlElement(HtmlNode element) {
  static constexpr std::array<std::string_view, 8> kBareNames = {
      "nonfraction", "nonnumeric", "continuation", "header",
      "hidden",      "references", "resources",    "tuple"};
  const std::string_view name = TagName(element);
  if (common::HasPrefixFoldAscii(name, "ix:")) return true;
  for (std::string_view bare : kBareNames) {
    if (common::EqualFoldAscii(name, bare)) return true;
  }
  return false;
}

// A fact's text: nested facts, ix:exclude and every other inline-XBRL element are left out.
std::string FactText(HtmlNode element) {
  return std::string(common::TrimSpace(TextContent(element, IsInlineXbrlElement)));
}

// The fact an ix:nonFraction or ix:nonNumeric element states; nothing for other elements.
std::optional<XBRLFact> BuildFact(HtmlNode element) {
  std::string_view tag = TagName(element);
  // With the prefix gone, "ix:nonFraction" and a bare "nonfraction" take the same path; case is
  // ignored in both tests.
  if (common::HasPrefixFoldAscii(tag, "ix:")) tag.remove_prefix(3);
  const bool numeric = common::EqualFoldAscii(tag, "nonfraction");
  if (!numeric && !common::EqualFoldAscii(tag, "nonnumeric")) return std::nullopt;

  XBRLFact fact;
  fact.is_numeric = numeric;
  // Attributes may come in any order, so they are only gathered here. The number is read after the
  // loop, when format, scale and sign are all known.
  ForEachAttribute(element, [&](std::string_view attr, std::string_view value) {
    if (attr == "name") {
      fact.name = value;
    } else if (attr == "contextRef" || attr == "contextref") {
      fact.context_ref = value;
    } else if (attr == "unitRef" || attr == "unitref") {
      fact.unit_ref = value;
    } else if (attr == "format") {
      fact.format = value;
    } else if (attr == "scale") {
      fact.scale = ParseScale(value);
    } else if (attr == "sign") {
      fact.sign = value;
    } else if (attr == "decimals") {
      fact.decimals = value;
    } else if (attr == "tupleRef" || attr == "tupleref") {
      // The mere presence of the attribute counts; its value is not kept.
      fact.category = "tuple_member";
    }
  });
  fact.value = FactText(element);
  // An empty element stays without a number. ParseNumericValue would take empty text as a zero
  // placeholder and report 0 for a figure the report leaves blank.
  if (fact.is_numeric && !fact.value.empty()) {
    fact.numeric_value = ParseNumericValue(fact.value, fact.format, fact.scale, fact.sign);
  }
  return fact;
}

// The first title element with text, depth-first; an empty title is passed over together
// with what it holds.
std::string ExtractTitle(HtmlNode root) {
  std::string title;
  WalkElements(root, [&](HtmlNode element) {
    if (!title.empty()) return Visit::kStop;
    if (TagName(element) != "title") return Visit::kDescend;
    title = FactText(element);
    // An empty title is skipped and the walk goes on to the next one; the first with text ends it.
    return title.empty() ? Visit::kSkip : Visit::kStop;
  });
  return title;
}

// The authoring software from <meta name="programvara"> and <meta name="programversion">;
// a later element overwrites an earlier one.
void ExtractMetaTags(HtmlNode root, ParseResult& result) {
  WalkElements(root, [&](HtmlNode element) {
    if (TagName(element) != "meta") return Visit::kDescend;
    std::string_view name;
    std::string_view content;
    // Name and content are gathered first because either may come first in the tag. A matching
    // element without content therefore clears the field.
    ForEachAttribute(element, [&](std::string_view attr, std::string_view value) {
      if (attr == "name") name = value;
      if (attr == "content") content = value;
    });
    if (name == "programvara") result.software = content;
    if (name == "programversion") result.software_version = content;
    return Visit::kDescend;
  });
}

// Every fact in document order, also those nested in facts, ix:header or ix:hidden.
void ExtractFacts(HtmlNode root, ParseResult& result) {
  WalkElements(root, [&](HtmlNode element) {
    if (!IsInlineXbrlElement(element)) return Visit::kDescend;
    if (std::optional<XBRLFact> fact = BuildFact(element)) {
      // The category must be settled before ApplyMetadata, which ignores organisation numbers of
      // tuple members. A category set by BuildFact takes precedence over the taxonomy's.
      if (fact->category.empty()) fact->category = GetTagCategory(fact->name);
      result.facts.push_back(std::move(*fact));
      ApplyMetadata(result, result.facts.back());
    }
    // Descending even after a fact was taken is what finds the facts nested inside it.
    return Visit::kDescend;
  });
}

}  // namespace

ParserOption WithParserVerbose(bool verbose) {
  return [verbose](ParserSettings& s) { s.verbose = verbose; };
}

XBRLParser NewXBRLParser(const std::vector<ParserOption>& opts) {
  ParserSettings settings;
  // Options run in the order given, so the later of two that set the same field wins.
  for (const auto& opt : opts) opt(settings);
  return XBRLParser(settings);
}

Result<ParseResult> XBRLParser::ParseFile(const std::string& path) const {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return common::fsutil::PathError("open", path, errno).Wrap("opening file");
  std::string document;
  struct stat st {};
  // The size serves only to reserve memory. Pipes, failed fstat calls and files that grow while
  // being read are still handled by the limit inside the loop.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
      static_cast<std::size_t>(st.st_size) <= kMaxDocumentBytes) {
    document.reserve(static_cast<std::size_t>(st.st_size));
  }
  std::array<char, 64 * 1024> buffer;
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    // A read interrupted by a signal has delivered nothing and is simply repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved before close, which may itself change errno.
      const int err = errno;
      ::close(fd);
      return common::fsutil::PathError("read", path, err).Wrap("parsing HTML");
    }
    if (n == 0) break;
    // Tested before appending, so the buffer never holds more than the limit; a document of
    // exactly kMaxDocumentBytes is accepted.
    if (document.size() + static_cast<std::size_t>(n) > kMaxDocumentBytes) {
      ::close(fd);
      return TooLarge();
    }
    document.append(buffer.data(), static_cast<std::size_t>(n));
  }
  ::close(fd);
  return ParseDocument(document);
}

Result<ParseResult> XBRLParser::Parse(std::istream& in) const {
  std::string document;
  std::array<char, 64 * 1024> buffer;
  while (in) {
    in.read(buffer.data(), buffer.size());
    // The last, short read sets the stream's fail state but still delivers bytes, so gcount
    // decides how much to append and the loop ends only afterwards.
    const auto n = static_cast<std::size_t>(in.gcount());
    if (document.size() + n > kMaxDocumentBytes) return TooLarge();
    document.append(buffer.data(), n);
  }
  // Reaching the end also sets failbit, so only badbit is taken as a read error.
  if (in.bad()) return MakeError("parsing HTML: reading the document failed");
  return ParseDocument(document);
}

Result<ParseResult> XBRLParser::Parse(std::string_view document) const {
  if (document.size() > kMaxDocumentBytes) return TooLarge();
  return ParseDocument(document);
}

// Does not test the size itself; each caller has to do so first.
Result<ParseResult> XBRLParser::ParseDocument(std::string_view document) const {
  const HtmlDocument html(document);
  const HtmlNode root = html.Root();
  ParseResult result;
  result.document_title = ExtractTitle(root);
  ExtractMetaTags(root, result);
  ExtractFacts(root, result);
  // The title is only a fallback, consulted after the facts have failed to give a valid number.
  if (result.org_nr.empty() && !result.document_title.empty()) {
    result.org_nr = ExtractOrgNrFromTitle(result.document_title);
  }
  MapCoreMetrics(result);
  result.total_tags = static_cast<int>(result.facts.size());
  // Each fact raises exactly one of the two counters, so numeric_tags and text_tags add up to
  // total_tags.
  for (const XBRLFact& fact : result.facts) {
    (fact.is_numeric ? result.numeric_tags : result.text_tags) += 1;
  }
  return result;
}

}  // namespace dv::arsredovisning
