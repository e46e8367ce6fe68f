#include "services/sources/html.hpp"

#include <gumbo.h>

#include <utility>

#include "core/text_case.hpp"
#include "core/utf8.hpp"

namespace calyvane::sources {

namespace {

bool is_text_node(const GumboNode* n) {
  return n->type == GUMBO_NODE_TEXT || n->type == GUMBO_NODE_WHITESPACE || n->type == GUMBO_NODE_CDATA;
}

bool has_children(const GumboNode* n) {
  return n->type == GUMBO_NODE_ELEMENT || n->type == GUMBO_NODE_TEMPLATE || n->type == GUMBO_NODE_DOCUMENT;
}

const GumboVector& children_of(const GumboNode* n) {
  return n->type == GUMBO_NODE_DOCUMENT ? n->v.document.children : n->v.element.children;
}

// Visits the descendants of `n` in document order without recursion.
template <typename Fn>
void for_each_descendant(const GumboNode* n, Fn&& fn) {
  if (!has_children(n)) return;
  std::vector<std::pair<const GumboNode*, unsigned>> stack{{n, 0}};
  while (!stack.empty()) {
    auto& [node, next] = stack.back();
    const GumboVector& kids = children_of(node);
    if (next >= kids.length) {
      stack.pop_back();
      continue;
    }
    const auto* child = static_cast<const GumboNode*>(kids.data[next++]);
    fn(child);
    if (has_children(child)) stack.emplace_back(child, 0);
  }
}

std::string node_tag_name(const GumboNode* n) {
  if (n->v.element.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(n->v.element.tag);
  GumboStringPiece piece = n->v.element.original_tag;
  gumbo_tag_from_original_text(&piece);
  std::string name(piece.data ? piece.data : "", piece.length);
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return name;
}

bool is_void(GumboTag t) {
  switch (t) {
    case GUMBO_TAG_AREA: case GUMBO_TAG_BASE: case GUMBO_TAG_BR: case GUMBO_TAG_COL: case GUMBO_TAG_EMBED:
    case GUMBO_TAG_HR: case GUMBO_TAG_IMG: case GUMBO_TAG_INPUT: case GUMBO_TAG_LINK: case GUMBO_TAG_META:
    case GUMBO_TAG_PARAM: case GUMBO_TAG_SOURCE: case GUMBO_TAG_TRACK: case GUMBO_TAG_WBR:
      return true;
    default:
      return false;
  }
}

bool is_raw_text(GumboTag t) {
  return t == GUMBO_TAG_SCRIPT || t == GUMBO_TAG_STYLE || t == GUMBO_TAG_XMP || t == GUMBO_TAG_IFRAME ||
         t == GUMBO_TAG_NOEMBED || t == GUMBO_TAG_NOFRAMES || t == GUMBO_TAG_PLAINTEXT;
}

void append_escaped(std::string& out, std::string_view s, bool attribute) {
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += attribute ? "<" : "&lt;"; break;
      case '>': out += attribute ? ">" : "&gt;"; break;
      case '"': out += attribute ? "&quot;" : "\""; break;
      case '\xA0': out += c; break;
      default: out += c;
    }
  }
}

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == ':';
}

// Elements whose start tag adds no lasting depth: void elements and those
// whose end tag may be left out (the parser closes them itself).
bool adds_no_depth(std::string_view name) {
  static constexpr std::string_view kNames[] = {
      "area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "param", "source", "track",
      "wbr", "p", "li", "dt", "dd", "option", "optgroup", "tr", "td", "th", "thead", "tbody", "tfoot",
      "colgroup", "caption", "rb", "rt", "rp", "rtc", "html", "head", "body", "!doctype"};
  for (auto n : kNames)
    if (n == name) return true;
  return false;
}

// The HTML5 tree builder looks through the stack of open elements for many
// start tags, so its time grows with the square of the nesting depth: a
// page of 100,000 unclosed <div>s (500 KB) keeps it busy for most of a
// minute. No page a catalog serves comes near this depth, so the text is
// cut where a rough count of open elements passes the limit, and the part
// before it is parsed as usual.
std::size_t shallow_prefix_length(std::string_view html, std::size_t max_depth) {
  std::size_t depth = 0;
  std::size_t i = 0;
  while ((i = html.find('<', i)) != std::string_view::npos) {
    const std::size_t tag_start = i;
    if (html.compare(i, 4, "<!--") == 0) {
      const std::size_t end = html.find("-->", i + 4);
      if (end == std::string_view::npos) break;
      i = end + 3;
      continue;
    }
    const bool closing = i + 1 < html.size() && html[i + 1] == '/';
    std::size_t j = i + (closing ? 2 : 1);
    const std::size_t name_start = j;
    while (j < html.size() && is_name_char(html[j])) ++j;
    if (j == name_start) {
      i = tag_start + 1;
      continue;
    }
    const std::string name = lowercase_ascii(html.substr(name_start, j - name_start));
    const std::size_t gt = html.find('>', j);
    if (gt == std::string_view::npos) break;
    i = gt + 1;
    if (closing) {
      if (depth > 0 && !adds_no_depth(name)) --depth;
      continue;
    }
    if (name == "script" || name == "style" || name == "textarea" || name == "title" || name == "xmp") {
      const std::size_t end = html.find("</", i);
      i = end == std::string_view::npos ? html.size() : end;
      continue;
    }
    if (adds_no_depth(name) || html[gt - 1] == '/') continue;
    if (++depth > max_depth) return tag_start;
  }
  return html.size();
}

constexpr std::size_t kMaxNestingDepth = 2000;

}  // namespace

std::string Element::tag_name() const {
  if (!node_ || node_->type != GUMBO_NODE_ELEMENT) return {};
  return node_tag_name(node_);
}

std::optional<std::string_view> Element::attr(std::string_view name) const {
  if (!node_ || (node_->type != GUMBO_NODE_ELEMENT && node_->type != GUMBO_NODE_TEMPLATE)) return std::nullopt;
  const GumboVector& attrs = node_->v.element.attributes;
  for (unsigned i = 0; i < attrs.length; ++i) {
    const auto* a = static_cast<const GumboAttribute*>(attrs.data[i]);
    if (name == a->name) return std::string_view(a->value);
  }
  return std::nullopt;
}

std::string Element::text() const {
  std::string out;
  if (!node_) return out;
  if (is_text_node(node_)) return node_->v.text.text;
  for_each_descendant(node_, [&](const GumboNode* n) {
    if (is_text_node(n)) out += n->v.text.text;
  });
  return out;
}

std::vector<std::string> Element::text_pieces() const {
  std::vector<std::string> out;
  if (!node_) return out;
  for_each_descendant(node_, [&](const GumboNode* n) {
    if (!is_text_node(n)) return;
    std::string piece = trim_text(n->v.text.text);
    if (!piece.empty()) out.push_back(std::move(piece));
  });
  return out;
}

struct HtmlDocument::Parsed {
  GumboOptions options = kGumboDefaultOptions;
  GumboOutput* output = nullptr;
  ~Parsed() {
    if (output) gumbo_destroy_output(&options, output);
  }
};

HtmlDocument HtmlDocument::parse(std::string_view html) {
  HtmlDocument doc;
  doc.parsed_ = std::make_unique<Parsed>();
  // Parse errors are of no use here, and gumbo keeps a copy of the open
  // element stack with each one: on a deeply nested page that grows with
  // the square of the depth.
  doc.parsed_->options.max_errors = 0;
  html = html.substr(0, shallow_prefix_length(html, kMaxNestingDepth));
  doc.parsed_->output = gumbo_parse_with_options(&doc.parsed_->options, html.data(), html.size());
  return doc;
}

HtmlDocument::HtmlDocument(HtmlDocument&&) noexcept = default;
HtmlDocument& HtmlDocument::operator=(HtmlDocument&&) noexcept = default;
HtmlDocument::~HtmlDocument() = default;

Element HtmlDocument::root() const { return Element(parsed_->output->document); }

std::string HtmlDocument::serialize() const {
  std::string out;
  const GumboNode* doc = parsed_->output->document;
  if (doc->v.document.has_doctype) {
    out += "<!DOCTYPE ";
    out += doc->v.document.name;
    out += ">";
  }
  // An explicit stack of (node, closing?) so that depth costs no stack.
  std::vector<std::pair<const GumboNode*, bool>> stack;
  const GumboVector& top = doc->v.document.children;
  for (unsigned i = top.length; i-- > 0;) stack.emplace_back(static_cast<const GumboNode*>(top.data[i]), false);
  while (!stack.empty()) {
    auto [n, closing] = stack.back();
    stack.pop_back();
    if (closing) {
      out += "</" + node_tag_name(n) + ">";
      continue;
    }
    switch (n->type) {
      case GUMBO_NODE_TEXT:
      case GUMBO_NODE_WHITESPACE: {
        const GumboNode* parent = n->parent;
        const bool raw = parent && parent->type == GUMBO_NODE_ELEMENT && is_raw_text(parent->v.element.tag);
        if (raw) out += n->v.text.text;
        else append_escaped(out, n->v.text.text, false);
        break;
      }
      case GUMBO_NODE_CDATA:
        out += "<![CDATA[";
        out += n->v.text.text;
        out += "]]>";
        break;
      case GUMBO_NODE_COMMENT:
        out += "<!--";
        out += n->v.text.text;
        out += "-->";
        break;
      case GUMBO_NODE_ELEMENT:
      case GUMBO_NODE_TEMPLATE: {
        const std::string name = node_tag_name(n);
        out += "<" + name;
        const GumboVector& attrs = n->v.element.attributes;
        for (unsigned i = 0; i < attrs.length; ++i) {
          const auto* a = static_cast<const GumboAttribute*>(attrs.data[i]);
          out += " ";
          out += a->name;
          out += "=\"";
          append_escaped(out, a->value, true);
          out += "\"";
        }
        out += ">";
        if (n->type == GUMBO_NODE_ELEMENT && is_void(n->v.element.tag)) break;
        stack.emplace_back(n, true);
        const GumboVector& kids = n->v.element.children;
        for (unsigned i = kids.length; i-- > 0;) stack.emplace_back(static_cast<const GumboNode*>(kids.data[i]), false);
        break;
      }
      case GUMBO_NODE_DOCUMENT:
        break;
    }
  }
  return out;
}

std::string trim_text(std::string_view s) {
  std::size_t begin = 0;
  std::size_t end = s.size();
  while (begin < end) {
    char32_t c = 0;
    const std::size_t len = utf8::decode_one(s, begin, c);
    if (len == 0 || !utf8::is_white_space(c)) break;
    begin += len;
  }
  while (end > begin) {
    // Step back to the start of the last sequence.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && end - start < 4) --start;
    char32_t c = 0;
    const std::size_t len = utf8::decode_one(s, start, c);
    if (len == 0 || start + len != end || !utf8::is_white_space(c)) break;
    end = start;
  }
  return std::string(s.substr(begin, end - begin));
}

}  // namespace calyvane::sources
