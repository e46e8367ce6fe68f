#pragma once
// A parsed HTML page (an HTML5 tree built by gumbo) and the few readings the
// catalog sources take of it: attributes, the text of an element, its text
// pieces, and the page serialised back to HTML.
//
// Element handles point into the document that made them and are valid only
// while it lives. Walks are iterative, so a hostile page of any depth cannot
// exhaust the stack here; what a page may cost the parser is bounded below.
#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/sources/html_nesting.hpp"

struct GumboInternalNode;
struct GumboInternalOutput;

namespace calyvane::sources {

class Element {
 public:
  Element() = default;
  explicit Element(const GumboInternalNode* node) : node_(node) {}

  explicit operator bool() const { return node_ != nullptr; }
  const GumboInternalNode* node() const { return node_; }

  // The lower-case tag name ("div", or the name as written for unknown tags).
  std::string tag_name() const;
  // An attribute's value (attribute names are lower case in the tree).
  std::optional<std::string_view> attr(std::string_view name) const;
  // Every descendant text node's text, joined with nothing between them.
  std::string text() const;
  // The descendant text nodes in document order, each trimmed of Unicode
  // white space, the empty ones left out.
  std::vector<std::string> text_pieces() const;

  friend bool operator==(const Element& a, const Element& b) { return a.node_ == b.node_; }

 private:
  const GumboInternalNode* node_ = nullptr;
};

// What a page may cost the parser. The nesting count refuses a page before
// it is parsed (see html_nesting.hpp); the parse itself is abandoned when it
// takes more CPU time (or, as a backstop, twelve times as long on the wall
// clock) or holds more memory than allowed, whatever the page.
struct HtmlLimits {
  NestingLimits nesting;
  std::chrono::milliseconds max_parse_time{5000};
  std::size_t max_parse_bytes = 256u * 1024u * 1024u;
};

class HtmlDocument {
 public:
  // HTML5 parsing turns any bytes into a tree; the only failure is a page
  // refused for what it would cost (the reason as text).
  static std::expected<HtmlDocument, std::string> parse(std::string_view html, const HtmlLimits& limits = {});

  HtmlDocument(HtmlDocument&&) noexcept;
  HtmlDocument& operator=(HtmlDocument&&) noexcept;
  ~HtmlDocument();

  // The document node: queries on it look at every element of the page.
  Element root() const;
  // The tree written back as HTML.
  std::string serialize() const;

 private:
  HtmlDocument() = default;
  struct Parsed;
  std::unique_ptr<Parsed> parsed_;
};

// Trims Unicode white space at both ends of UTF-8 text (bytes that are not
// UTF-8 are kept as they are).
std::string trim_text(std::string_view s);

}  // namespace calyvane::sources
