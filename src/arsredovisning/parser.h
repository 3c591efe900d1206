// The inline-XBRL parser: reads one annual or audit report (an XHTML page whose figures and
// texts are tagged with ix:nonFraction and ix:nonNumeric) into a ParseResult.
//
//   const XBRLParser parser = NewXBRLParser({WithParserVerbose(verbose)});
//   DV_ASSIGN(ParseResult report, parser.ParseFile(path));
//   if (report.IsAuditorReport()) { ... } else { auto financials = report.ToFinancialsMap(); }
//
// A parser holds no state that a parse changes: one parser serves any number of threads.
#pragma once

#include <cstddef>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "arsredovisning/parse_result.h"
#include "common/result_fwd.h"

namespace dv::arsredovisning {

using common::Result;

// Documents larger than this are refused before the HTML parse: the tree takes many times
// the document's size in memory.
inline constexpr std::size_t kMaxDocumentBytes = std::size_t{64} << 20;

struct ParserSettings {
  bool verbose = false;
};
using ParserOption = std::function<void(ParserSettings&)>;

// Kept for the callers' step-by-step output; the parser itself prints nothing.
ParserOption WithParserVerbose(bool verbose);

class XBRLParser {
 public:
  explicit XBRLParser(ParserSettings settings) : settings_(settings) {}

  bool Verbose() const { return settings_.verbose; }

  // Reads the file and parses it. Fails with "opening file: ..." when it cannot be opened
  // and "parsing HTML: ..." when it cannot be read or is larger than kMaxDocumentBytes.
  Result<ParseResult> ParseFile(const std::string& path) const;
  // Reads the stream to its end and parses it; failures as ParseFile's "parsing HTML: ...".
  Result<ParseResult> Parse(std::istream& in) const;
  // Parses a document held in memory; fails only when it is larger than kMaxDocumentBytes.
  Result<ParseResult> Parse(std::string_view document) const;

 private:
  Result<ParseResult> ParseDocument(std::string_view document) const;

  ParserSettings settings_;
};

// Default settings, then the options in order.
XBRLParser NewXBRLParser(const std::vector<ParserOption>& opts = {});

}  // namespace dv::arsredovisning
