#include "arsredovisning/html.h"

#include <gumbo.h>

#include <vector>

#include "arsredovisning/tree_arena.h"

namespace dv::arsredovisning {

namespace {

const GumboVector* Children(HtmlNode node) {
  switch (node->type) {
    case GUMBO_NODE_DOCUMENT:
      return &node->v.document.children;
    case GUMBO_NODE_ELEMENT:
    case GUMBO_NODE_TEMPLATE:
      return &node->v.element.children;
    default:
      return nullptr;
  }
}

HtmlNode ChildAt(const GumboVector* children, unsigned i) {
  return static_cast<HtmlNode>(children->data[i]);
}

// Depth-first walk in document order with an explicit stack of (node, next child index);
// enter(node) says whether to go into the node's children, pass them over or stop.
template <typename Enter>
void Walk(HtmlNode root, Enter enter) {
  Visit v = enter(root);
  if (v != Visit::kDescend) return;
  std::vector<std::pair<HtmlNode, unsigned>> stack;
  stack.emplace_back(root, 0);
  while (!stack.empty()) {
    auto& [node, next] = stack.back();
    const GumboVector* children = Children(node);
    if (children == nullptr || next >= children->length) {
      stack.pop_back();
      continue;
    }
    HtmlNode child = ChildAt(children, next++);
    v = enter(child);
    if (v == Visit::kStop) return;
    if (v == Visit::kDescend) stack.emplace_back(child, 0);
  }
}

}  // namespace

struct HtmlDocument::Tree {
  TreeArena arena;
  GumboOutput* output = nullptr;
};

HtmlDocument::HtmlDocument(std::string_view html) : tree_(std::make_unique<Tree>()) {
  GumboOptions options = kGumboDefaultOptions;
  options.allocator = &TreeArena::AllocateFor;
  options.deallocator = &TreeArena::DeallocateFor;
  options.userdata = &tree_->arena;
  // Recording an error copies the stack of open elements; on deeply nested broken markup that
  // grows with the square of the depth. The errors are never read.
  options.max_errors = 0;
  tree_->output = gumbo_parse_with_options(&options, html.data(), html.size());
}

HtmlDocument::HtmlDocument(HtmlDocument&&) noexcept = default;
HtmlDocument& HtmlDocument::operator=(HtmlDocument&&) noexcept = default;
// The arena frees the whole tree; gumbo_destroy_output would recurse once per level.
HtmlDocument::~HtmlDocument() = default;

HtmlNode HtmlDocument::Root() const { return tree_->output->document; }

bool IsElement(HtmlNode node) {
  return node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE;
}

std::string_view TagName(HtmlNode element) {
  const GumboElement& e = element->v.element;
  if (e.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(e.tag);
  GumboStringPiece name = e.original_tag;
  if (name.data == nullptr || name.length == 0) return "";
  gumbo_tag_from_original_text(&name);
  return std::string_view(name.data, name.length);
}

void ForEachAttribute(HtmlNode element,
                      const std::function<void(std::string_view, std::string_view)>& f) {
  const GumboVector& attributes = element->v.element.attributes;
  for (unsigned i = 0; i < attributes.length; ++i) {
    const auto* a = static_cast<const GumboAttribute*>(attributes.data[i]);
    f(a->name, a->value);
  }
}

void WalkElements(HtmlNode root, const std::function<Visit(HtmlNode)>& visit) {
  Walk(root, [&](HtmlNode node) {
    if (!IsElement(node)) return node->type == GUMBO_NODE_DOCUMENT ? Visit::kDescend : Visit::kSkip;
    return visit(node);
  });
}

std::string TextContent(HtmlNode root, const std::function<bool(HtmlNode)>& skip) {
  std::string out;
  Walk(root, [&](HtmlNode node) {
    switch (node->type) {
      case GUMBO_NODE_TEXT:
      case GUMBO_NODE_WHITESPACE:  // blanks between words come as nodes of their own
      case GUMBO_NODE_CDATA:
        out += node->v.text.text;
        return Visit::kSkip;
      case GUMBO_NODE_ELEMENT:
      case GUMBO_NODE_TEMPLATE:
        return node == root || !skip(node) ? Visit::kDescend : Visit::kSkip;
      case GUMBO_NODE_DOCUMENT:
        return Visit::kDescend;
      default:
        return Visit::kSkip;  // comments
    }
  });
  return out;
}

}  // namespace dv::arsredovisning
