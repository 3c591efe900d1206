// The HTML5 tree of one report, built by gumbo, and the few questions the inline-XBRL parser
// asks of it. Everything the tree holds lives in one arena that goes away with the document
// at once: releasing node by node would recurse as deep as the document nests.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

struct GumboInternalNode;

namespace dv::arsredovisning {

using HtmlNode = const GumboInternalNode*;

class HtmlDocument {
 public:
  // Builds the tree; malformed markup is repaired as HTML5 prescribes, so this cannot fail.
  // The tree points into the text, which must outlive the document.
  explicit HtmlDocument(std::string_view html);
  HtmlDocument(HtmlDocument&&) noexcept;
  HtmlDocument& operator=(HtmlDocument&&) noexcept;
  ~HtmlDocument();

  // The document node.
  HtmlNode Root() const;

 private:
  struct Tree;
  std::unique_ptr<Tree> tree_;
};

// Whether the node is an element (templates included).
bool IsElement(HtmlNode node);

// An element's tag name: in lower case for the tags HTML5 knows, as written for the others
// (such as "ix:nonFraction", prefix included). Compare it with common::EqualFoldAscii. Points
// into the document's text or static storage.
std::string_view TagName(HtmlNode element);

// Calls f(name, value) for each attribute of an element, in document order. The parser
// lower-cases attribute names.
void ForEachAttribute(HtmlNode element,
                      const std::function<void(std::string_view, std::string_view)>& f);

enum class Visit {
  kDescend,  // visit the element's children next
  kSkip,     // go on after the element, without its children
  kStop,     // end the walk
};

// Visits every element below root (root itself included when it is one) depth-first in
// document order, without recursion.
void WalkElements(HtmlNode root, const std::function<Visit(HtmlNode)>& visit);

// The concatenated text of every text node below root in document order, white space
// included; elements for which skip returns true are left out with all they hold.
std::string TextContent(HtmlNode root, const std::function<bool(HtmlNode)>& skip);

}  // namespace dv::arsredovisning
