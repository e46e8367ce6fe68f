#include "services/sources/html_nesting.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gumbo.h>

namespace calyvane::sources {

namespace {

constexpr auto kNoPos = std::string_view::npos;

// What the tree builder does with an HTML element, as far as nesting goes.
enum Flag : std::uint32_t {
  kVoid = 1u << 0,          // never open
  kSpecial = 1u << 1,       // a generic end tag is not looked for past it
  kScope = 1u << 2,         // "in scope" searches stop at it
  kButtonScope = 1u << 3,   // ... and, for "p", at these too
  kListScope = 1u << 4,     // ... and, for "li", at these too
  kClosesP = 1u << 5,       // its start tag closes an open "p" first
  kHeading = 1u << 6,
  kBlockEnd = 1u << 7,      // its end tag closes it when it is in scope
  kRawText = 1u << 8,       // its text runs to its own end tag
  kNoPush = 1u << 9,        // the parser opens these once, by itself
  kForeign = 1u << 10,      // svg, math: the rules of HTML stop here
  kTableRow = 1u << 11,     // tr
  kTableCell = 1u << 12,    // td, th
  kRowGroup = 1u << 13,     // tbody, thead, tfoot
  kTable = 1u << 14,
  kTableEnd = 1u << 15,     // its end tag looks for it no further than the table
  kTableSection = 1u << 16, // caption, colgroup
  kFormatting = 1u << 17,   // the parser lists these and opens them again
  kMarker = 1u << 18,       // that list does not look past it while it is open
  kNoReopen = 1u << 19,     // its start tag opens no listed element again
  kNoFrameset = 1u << 20,   // its start tag rules out a frameset page
  kInHead = 1u << 21,       // the head holds it
  kInNoscript = 1u << 22,   // ... and a noscript in the head too
};

constexpr std::uint32_t kTablePart = kTable | kTableCell | kTableRow | kRowGroup | kTableSection;

const std::unordered_map<std::string_view, std::uint32_t>& tag_flags() {
  static const auto* table = [] {
    auto* m = new std::unordered_map<std::string_view, std::uint32_t>();
    const auto add = [m](std::initializer_list<std::string_view> names, std::uint32_t f) {
      for (auto n : names) (*m)[n] |= f;
    };
    add({"area", "base", "basefont", "bgsound", "br", "col", "embed", "frame", "hr", "image", "img", "input", "keygen",
         "link", "menuitem", "meta", "param", "source", "track", "wbr"},
        kVoid);
    add({"address", "applet", "area", "article", "aside", "base", "basefont", "bgsound", "blockquote", "body", "br",
         "button", "caption", "center", "col", "colgroup", "dd", "details", "dir", "div", "dl", "dt", "embed",
         "fieldset", "figcaption", "figure", "footer", "form", "frame", "frameset", "h1", "h2", "h3", "h4", "h5", "h6",
         "head", "header", "hgroup", "hr", "html", "iframe", "img", "input", "isindex", "keygen", "li", "link",
         "listing", "marquee", "menu", "menuitem", "meta", "nav", "noembed", "noframes", "noscript", "object",
         "ol", "p", "param", "plaintext", "pre", "script", "section", "select", "source", "style", "summary", "table",
         "tbody", "td", "template", "textarea", "tfoot", "th", "thead", "title", "tr", "track", "ul", "wbr", "xmp"},
        kSpecial);
    add({"applet", "caption", "html", "table", "td", "th", "marquee", "object", "template"}, kScope);
    add({"button"}, kButtonScope);
    add({"ol", "ul"}, kListScope);
    add({"address", "article", "aside", "blockquote", "center", "details", "dir", "div", "dl", "fieldset",
         "figcaption", "figure", "footer", "header", "hgroup", "main", "menu", "nav", "ol", "p", "section", "summary",
         "ul", "h1", "h2", "h3", "h4", "h5", "h6", "pre", "listing", "form", "plaintext", "hr", "xmp", "li", "dd",
         "dt"},
        kClosesP);  // "table" too, but not on a page without a doctype: left out
    add({"h1", "h2", "h3", "h4", "h5", "h6"}, kHeading);
    add({"address", "article", "aside", "blockquote", "button", "center", "details", "dir", "div", "dl", "fieldset",
         "figcaption", "figure", "footer", "header", "hgroup", "listing", "main", "menu", "nav", "ol", "pre",
         "section", "summary", "ul", "applet", "marquee", "object"},
        kBlockEnd);
    add({"style", "xmp", "iframe", "noembed", "noframes", "textarea", "title"}, kRawText);
    add({"html", "head", "body", "frameset"}, kNoPush);
    add({"svg", "math"}, kForeign);
    add({"tr"}, kTableRow);
    add({"td", "th"}, kTableCell);
    add({"tbody", "thead", "tfoot"}, kRowGroup);
    add({"table"}, kTable);
    add({"caption", "colgroup"}, kTableSection);
    add({"tbody", "thead", "tfoot", "tr", "td", "th", "caption", "colgroup"}, kTableEnd);
    add({"a", "b", "big", "code", "em", "font", "i", "nobr", "s", "small", "strike", "strong", "tt", "u"},
        kFormatting);
    add({"applet", "marquee", "object", "td", "th", "caption", "template"}, kMarker);
    add({"html", "head", "body", "frameset", "frame", "base", "basefont", "bgsound", "link", "meta", "noframes",
         "script", "style", "template", "title", "address", "article", "aside", "blockquote", "center", "details",
         "dir", "div", "dl", "fieldset", "figcaption", "figure", "footer", "header", "hgroup", "main", "menu", "nav",
         "ol", "p", "section", "summary", "ul", "h1", "h2", "h3", "h4", "h5", "h6", "pre", "listing", "form", "li",
         "dd", "dt", "plaintext", "table", "hr", "textarea", "iframe", "noembed", "rb", "rp", "rt", "rtc", "param",
         "source", "track", "menuitem", "caption", "col", "colgroup", "tbody", "td", "tfoot", "th", "thead", "tr",
         "isindex"},
        kNoReopen);
    add({"applet", "marquee", "object", "table", "area", "br", "embed", "img", "image", "keygen", "wbr", "input",
         "hr", "textarea", "xmp", "iframe", "select", "li", "dd", "dt", "pre", "listing", "button", "isindex"},
        kNoFrameset);
    add({"html", "head", "base", "basefont", "bgsound", "link", "menuitem", "meta", "noframes", "script", "style",
         "template", "title", "noscript"},
        kInHead);
    add({"link", "meta", "noframes", "style", "basefont", "bgsound"}, kInNoscript);
    return m;
  }();
  return *table;
}

std::uint32_t flags_of(std::string_view name) {
  const auto& t = tag_flags();
  const auto it = t.find(name);
  return it == t.end() ? 0 : it->second;
}

bool is_html_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether `word` (lower case) stands at `at`, in any letter case.
bool word_at(std::string_view s, std::size_t at, std::string_view word) {
  if (at + word.size() > s.size()) return false;
  for (std::size_t k = 0; k < word.size(); ++k)
    if (ascii_lower(s[at + k]) != word[k]) return false;
  return true;
}

// What ends a tag name in the tokenizer.
bool ends_name(char c) { return is_html_space(c) || c == '/' || c == '>'; }

// The "</name" (followed by what ends a name) at or after `from` that ends
// raw text, or kNoPos.
std::size_t raw_text_end(std::string_view s, std::size_t from, std::string_view name) {
  for (std::size_t i = s.find("</", from); i != kNoPos; i = s.find("</", i + 1)) {
    if (word_at(s, i + 2, name) && i + 2 + name.size() < s.size() && ends_name(s[i + 2 + name.size()])) return i;
  }
  return kNoPos;
}

// The end of script text at or after `from`: the tokenizer's script states,
// where "<!--" and a "<script" inside it keep a "</script>" from ending it.
std::size_t script_end(std::string_view s, std::size_t from) {
  enum class State { Data, Escaped, DoubleEscaped } state = State::Data;
  const auto tag = [&](std::size_t at, std::string_view word) {
    return word_at(s, at, word) && at + word.size() < s.size() && ends_name(s[at + word.size()]);
  };
  int dashes = 0;
  for (std::size_t i = from; i < s.size();) {
    const char c = s[i];
    if (state == State::Data) {
      if (c == '<' && tag(i + 1, "/script")) return i;
      if (c == '<' && s.compare(i + 1, 3, "!--") == 0) {
        state = State::Escaped;
        dashes = 2;
        i += 4;
        continue;
      }
      ++i;
      continue;
    }
    if (c == '-') {
      ++dashes;
      ++i;
      continue;
    }
    if (c == '>' && dashes >= 2) {
      state = State::Data;
      dashes = 0;
      ++i;
      continue;
    }
    dashes = 0;
    if (c == '<') {
      if (state == State::Escaped && tag(i + 1, "/script")) return i;
      if (state == State::Escaped && tag(i + 1, "script")) {
        state = State::DoubleEscaped;
        i += 7;
        continue;
      }
      if (state == State::DoubleEscaped && tag(i + 1, "/script")) {
        state = State::Escaped;
        i += 8;
        continue;
      }
    }
    ++i;
  }
  return kNoPos;
}

// The end of a comment whose text starts at `from`: its ">" plus one, or
// kNoPos when it runs to the end of the page.
std::size_t comment_end(std::string_view s, std::size_t from) {
  if (s.compare(from, 1, ">") == 0) return from + 1;
  if (s.compare(from, 2, "->") == 0) return from + 2;
  for (std::size_t d = s.find("--", from); d != kNoPos; d = s.find("--", d + 1)) {
    if (s.compare(d + 2, 1, ">") == 0) return d + 3;
    if (s.compare(d + 2, 2, "!>") == 0) return d + 4;
  }
  return kNoPos;
}

// The length of the character reference at `at` when it stands for white
// space (tab, line feed, form feed, carriage return or space), else 0.
std::size_t space_reference(std::string_view s, std::size_t at) {
  if (s[at] != '&') return 0;
  for (std::string_view name : {"&Tab;", "&NewLine;"})
    if (s.substr(at, name.size()) == name) return name.size();
  std::size_t i = at + 1;
  if (i >= s.size() || s[i] != '#') return 0;
  ++i;
  const bool hex = i < s.size() && (s[i] == 'x' || s[i] == 'X');
  if (hex) ++i;
  const std::size_t digits = i;
  std::uint32_t value = 0;
  for (; i < s.size(); ++i) {
    const char c = ascii_lower(s[i]);
    const int d = c >= '0' && c <= '9' ? c - '0' : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (d < 0) break;
    value = std::min<std::uint32_t>(value * (hex ? 16 : 10) + static_cast<std::uint32_t>(d), 0x110000);
  }
  if (i == digits) return 0;
  if (i < s.size() && s[i] == ';') ++i;
  return value == 9 || value == 10 || value == 12 || value == 13 || value == 32 ? i - at : 0;
}

// What the tokenizer makes of a tag's attributes.
struct TagEnd {
  std::size_t gt = kNoPos;      // its ">", kNoPos when the page ends inside the tag
  bool self_closing = false;    // "/" right before that ">" (not inside a value)
  bool font_attribute = false;  // a "color", "face" or "size" attribute
  bool hidden = false;          // a "type" of "hidden" (in any letter case)
  bool html_encoding = false;   // an "encoding" of "text/html" or "application/xhtml+xml"
};

bool equals_lower(std::string_view s, std::string_view word) {
  return s.size() == word.size() && word_at(s, 0, word);
}

// Reads the attributes of a tag whose name ended at `at` as the tokenizer
// does (a ">" inside a quoted value does not end the tag; the parser drops a
// tag the page ends inside), handing each name and raw value to `fn`.
template <typename Fn>
TagEnd read_attributes(std::string_view s, std::size_t at, Fn&& fn) {
  TagEnd out;
  std::size_t i = at;
  while (i < s.size()) {
    const char c = s[i];
    if (c == '>') {
      out.gt = i;
      return out;
    }
    if (c == '/') {
      out.self_closing = i + 1 < s.size() && s[i + 1] == '>';
      ++i;
      continue;
    }
    if (is_html_space(c)) {
      ++i;
      continue;
    }
    // An attribute name (a "=" may start one), then perhaps its value.
    const std::size_t name_start = i;
    ++i;
    while (i < s.size() && !is_html_space(s[i]) && s[i] != '/' && s[i] != '>' && s[i] != '=') ++i;
    const std::string_view name = s.substr(name_start, i - name_start);
    while (i < s.size() && is_html_space(s[i])) ++i;
    std::string_view value;
    if (i < s.size() && s[i] == '=') {
      ++i;
      while (i < s.size() && is_html_space(s[i])) ++i;
      if (i >= s.size()) return out;
      if (s[i] == '"' || s[i] == '\'') {
        const std::size_t close = s.find(s[i], i + 1);
        if (close == kNoPos) return out;
        value = s.substr(i + 1, close - i - 1);
        i = close + 1;
      } else {
        const std::size_t from = i;
        while (i < s.size() && !is_html_space(s[i]) && s[i] != '>') ++i;
        value = s.substr(from, i - from);
      }
    }
    for (std::string_view word : {"color", "face", "size"})
      if (equals_lower(name, word)) out.font_attribute = true;
    if (equals_lower(name, "type") && equals_lower(value, "hidden")) out.hidden = true;
    if (equals_lower(name, "encoding") && (equals_lower(value, "text/html") || equals_lower(value, "application/xhtml+xml")))
      out.html_encoding = true;
    fn(name, value);
  }
  return out;
}

TagEnd tag_end(std::string_view s, std::size_t at) {
  return read_attributes(s, at, [](std::string_view, std::string_view) {});
}

// A tag's attributes in one text that is the same for the same attributes
// in any order (the first of a repeated name counts, as in the parser).
// Values are compared as written, so two that differ only in how they are
// written count as different, which can only keep more elements listed.
std::string attribute_key(std::string_view s, std::size_t at) {
  std::vector<std::pair<std::string, std::string_view>> attributes;
  read_attributes(s, at, [&](std::string_view name, std::string_view value) {
    std::string lower(name);
    for (char& c : lower) c = ascii_lower(c);
    for (const auto& a : attributes)
      if (a.first == lower) return;
    attributes.emplace_back(std::move(lower), value);
  });
  std::sort(attributes.begin(), attributes.end());
  std::string key;
  for (const auto& [name, value] : attributes) {
    key += name;
    key += '=';
    key += value;
    key += '\0';
  }
  return key;
}

// Start tags that leave foreign content: the parser closes the SVG and
// MathML elements open around them and reads them as HTML.
bool breaks_out_of_foreign(std::string_view name, bool font_attribute) {
  static constexpr std::string_view kNames[] = {
      "b",  "big", "blockquote", "body", "br",   "center", "code",   "dd",   "div",    "dl",     "dt",  "em",
      "embed", "h1", "h2",       "h3",   "h4",   "h5",     "h6",     "head", "hr",     "i",      "img", "li",
      "listing", "menu", "meta", "nobr", "ol",   "p",      "pre",    "ruby", "s",      "small",  "span", "strong",
      "strike", "sub", "sup",    "table", "tt",  "u",      "ul",     "var"};
  if (name == "font") return font_attribute;
  return std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames);
}

// The namespaces an open element can be in.
enum class Space : std::uint8_t { Html, Svg, MathMl };

// Where the content of an SVG or MathML element is read as HTML again: all
// of it, or all but the MathML glyph elements.
enum class Point : std::uint8_t { None, Text, Html };

Point integration_point(Space space, std::string_view name, bool html_encoding) {
  if (space == Space::Svg && (name == "foreignobject" || name == "desc" || name == "title")) return Point::Html;
  if (space == Space::MathMl) {
    if (name == "mi" || name == "mo" || name == "mn" || name == "ms" || name == "mtext") return Point::Text;
    if (name == "annotation-xml" && html_encoding) return Point::Html;
  }
  return Point::None;
}

// The SVG and MathML elements that are special and bound a scope.
bool special_foreign(Space space, std::string_view name) {
  if (space == Space::Svg) return name == "foreignobject" || name == "desc" || name == "title";
  return name == "mi" || name == "mo" || name == "mn" || name == "ms" || name == "mtext" || name == "annotation-xml";
}

// What a template holds, as its first start tag decides: body content, or
// the content of a table, a row group, a row or a column group.
enum class Holds : std::uint8_t { Undecided, Body, Table, Rows, Cells, Columns };

struct OpenElement {
  std::string name;
  std::uint32_t flags;
  Space space = Space::Html;
  Point point = Point::None;
  // Its depth in the tree, which a form taken off the stack from below it
  // does not change.
  std::size_t level = 0;
  std::uint64_t id = 0;
  // An HTML element the parser has no name for: the end tag of any such
  // name closes it.
  bool unknown = false;
  // For a template: what its first start tag made of it.
  Holds holds = Holds::Undecided;
  // The depth of the deepest element opened in it so far (closed ones are
  // handed down the stack as they close).
  std::size_t deepest = 0;
};

// An entry of the parser's list of formatting elements; id 0 is a marker.
struct Listed {
  std::uint64_t id = 0;
  std::string name;
  std::string attributes;
};

// A start tag as the pass hands it to the model: the attributes are read
// again only for the elements whose attributes count.
struct StartTag {
  const std::string& name;
  const TagEnd& end;
  std::string_view page;
  std::size_t attributes_at;
};

auto html_named(std::string_view name) {
  return [name](const OpenElement& o) { return o.space == Space::Html && o.name == name; };
}

// End tags the parser implies before some start tags and end tags.
bool implied_end(const OpenElement& o) {
  static constexpr std::string_view kImplied[] = {"dd", "dt", "li", "optgroup", "option", "p", "rb", "rp", "rt", "rtc"};
  return o.space == Space::Html && std::find(std::begin(kImplied), std::end(kImplied), o.name) != std::end(kImplied);
}

class Nesting {
 public:
  explicit Nesting(const NestingLimits& limits) : limits_(limits) {}

  bool refused() const { return refusal_.has_value(); }
  // Whether the current element is an SVG or MathML one.
  bool cdata_allowed() const { return !stack_.empty() && stack_.back().space != Space::Html; }
  NestingVerdict verdict() && { return NestingVerdict{count_, std::move(refusal_)}; }

  void count_tag() {
    ++count_.tags;
    if (count_.tags > limits_.max_tags) refuse(fmt::format("the page holds more than {} tags", limits_.max_tags));
    charge(stack_.size() + 1);
  }

  // Answers whether the tag was read by the rules of HTML and opened its
  // element (only then may its text be raw).
  bool start_tag(const StartTag& tag) {
    count_tag();
    return start(tag);
  }

  void end_tag(std::string_view name) {
    count_tag();
    end(name);
  }

  // Text between tags.
  void text(std::string_view t) {
    if (mode_ != Mode::Body) return;
    bool any = false;
    bool solid = false;
    for (std::size_t k = 0; k < t.size() && !solid; ++k) {
      if (t[k] == '\0') continue;  // dropped by the parser
      any = true;
      if (const std::size_t n = space_reference(t, k)) {
        k += n - 1;
      } else {
        solid = !is_html_space(t[k]);
      }
    }
    if (!any) return;
    if (solid) {
      if (head_noscript_) leave_head_noscript();
      if (templates_ == 0) head_open_ = false;
      if (after_head_) leave_head("", 0);
      rule_out_frameset();
    }
    if (in_foreign_content() || open_select() || columns_only()) return;
    // White space goes into a table or a column group as it is; other text
    // closes the column group and goes beside the table.
    if (!solid && (table_is_current() || top_is("colgroup"))) return;
    if (top_is("colgroup")) pop_to(stack_.size() - 1);
    reopen_formatting();
  }

 private:
  enum class Mode : std::uint8_t { Body, Frameset, AfterFrameset };

  void refuse(std::string text) {
    if (!refusal_) refusal_ = std::move(text);
  }

  // The parser's own work, beside the tags: its searches of the stack and
  // of its list of formatting elements.
  void charge(std::size_t steps) {
    count_.work += steps;
    if (count_.work > limits_.max_work) {
      refuse(fmt::format("the page's nesting is too costly to read (its tags sit more than {} levels deep in all)",
                         limits_.max_work));
    }
  }

  void touch(std::size_t level) {
    count_.depth = std::max(count_.depth, level);
    if (level > limits_.max_depth) refuse(fmt::format("the page nests deeper than {} elements", limits_.max_depth));
  }

  // An element the parser opens and closes at once, in the current one.
  void touch_closed(std::size_t level) {
    touch(level);
    if (!stack_.empty()) stack_.back().deepest = std::max(stack_.back().deepest, level);
  }

  // ---- The stack of open elements ----

  bool table_is_current() const {
    return !stack_.empty() && stack_.back().space == Space::Html &&
           (stack_.back().flags & (kTable | kRowGroup | kTableRow)) != 0;
  }

  // The depth an element takes when it is opened now. Where the current
  // element is a table, a row group or a row, everything but the parts of a
  // table (and the few elements a table holds) goes beside the table: into
  // the table's parent, or into the template that holds the rows.
  std::size_t next_level(std::string_view name, std::uint32_t f) {
    if (stack_.empty()) return 1;
    const bool in_table = !(f & kTablePart) && name != "template" && name != "form" && name != "script" &&
                          name != "style";
    if (in_table && table_is_current()) {
      for (std::size_t k = stack_.size(); k-- > 0;) {
        charge(1);
        const OpenElement& o = stack_[k];
        if (o.space != Space::Html) continue;
        if (o.flags & kTable) return o.level;
        if (o.name == "template") return o.level + 1;
      }
    }
    return stack_.back().level + 1;
  }

  std::uint64_t push(std::string_view name, std::uint32_t f, Space space = Space::Html, Point point = Point::None) {
    const std::size_t level = space == Space::Html || (f & kForeign) ? next_level(name, f) : stack_.back().level + 1;
    const std::uint64_t id = ++last_id_;
    if (f & kForeign) ++foreign_;
    if (space == Space::Html) {
      if (name == "template") ++templates_;
      if (name == "select") ++selects_;
      if (f & kFormatting) open_ids_.insert(id);
    }
    const bool unknown = space == Space::Html && gumbo_tagn_enum(name.data(), static_cast<unsigned>(name.size())) == GUMBO_TAG_UNKNOWN;
    stack_.push_back(OpenElement{std::string(name), f, space, point, level, id, unknown, Holds::Undecided, level});
    touch(level);
    return id;
  }

  // What leaves with an element, wherever it stands in the stack.
  void forget(const OpenElement& o) {
    if (o.flags & kForeign) --foreign_;
    if (o.space != Space::Html) return;
    if (o.name == "template") --templates_;
    if (o.name == "select") --selects_;
    if (o.flags & kFormatting) open_ids_.erase(o.id);
  }

  void erase_at(std::size_t index) {
    forget(stack_[index]);
    if (index > 0) stack_[index - 1].deepest = std::max(stack_[index - 1].deepest, stack_[index].deepest);
    stack_.erase(stack_.begin() + static_cast<std::ptrdiff_t>(index));
  }

  // Pops the element at `index` and everything above it; answers whether
  // a cell or a caption was among them.
  bool pop_to(std::size_t index) {
    bool cell = false;
    while (stack_.size() > index) {
      const OpenElement& o = stack_.back();
      cell = cell || (o.space == Space::Html && ((o.flags & kTableCell) || o.name == "caption"));
      forget(o);
      if (stack_.size() > 1) stack_[stack_.size() - 2].deepest = std::max(stack_[stack_.size() - 2].deepest, o.deepest);
      stack_.pop_back();
    }
    return cell;
  }

  // Pops to `index`, closing a cell or a caption there the way the parser
  // does: with the formatting elements listed inside it.
  void close_cell_to(std::size_t index) {
    if (pop_to(index)) clear_to_marker();
  }

  // The topmost open element that `match` takes, searching down from the
  // top but not past one with a flag of `stop` or a name of `stop_names`.
  template <typename Match>
  std::optional<std::size_t> find(Match match, std::uint32_t stop, std::initializer_list<std::string_view> stop_names = {}) const {
    for (std::size_t k = stack_.size(); k-- > 0;) {
      if (match(stack_[k])) return k;
      if (stack_[k].flags & stop) return std::nullopt;
      for (auto n : stop_names)
        if (stack_[k].name == n) return std::nullopt;
    }
    return std::nullopt;
  }

  template <typename Match>
  bool close_to(Match match, std::uint32_t stop, std::initializer_list<std::string_view> stop_names = {}) {
    const auto k = find(match, stop, stop_names);
    if (k) pop_to(*k);
    return k.has_value();
  }

  // The same for a table part's end tag, which closes the cell it is in.
  bool close_table_part(std::string_view name, std::uint32_t stop) {
    const auto k = find(html_named(name), stop, {"html", "template"});
    if (k) close_cell_to(*k);
    return k.has_value();
  }

  void leave_head_noscript() {
    head_noscript_ = false;
    if (top_is("noscript")) pop_to(stack_.size() - 1);
  }

  bool top_is(std::string_view name) const { return !stack_.empty() && html_named(name)(stack_.back()); }

  void close_p() { close_to(html_named("p"), kScope | kButtonScope); }

  std::optional<std::size_t> stack_index(std::uint64_t id) {
    for (std::size_t k = stack_.size(); k-- > 0;) {
      charge(1);
      if (stack_[k].id == id) return k;
    }
    return std::nullopt;
  }

  // Whether the next start tag (or text, for an empty name) is read by the
  // rules of foreign content.
  bool in_foreign_content(std::string_view start = {}) const {
    if (stack_.empty() || stack_.back().space == Space::Html) return false;
    const OpenElement& top = stack_.back();
    switch (top.point) {
      case Point::Html:
        return false;
      case Point::Text:
        return start == "mglyph" || start == "malignmark";
      case Point::None:
        return !(top.name == "annotation-xml" && start == "svg");
    }
    return true;
  }

  // The select whose rules hold now: the one below the current element and
  // the options and option groups open in it.
  std::optional<std::size_t> open_select() const {
    if (selects_ == 0) return std::nullopt;
    for (std::size_t k = stack_.size(); k-- > 0;) {
      const OpenElement& o = stack_[k];
      if (o.space != Space::Html) return std::nullopt;
      if (o.name == "select") return k;
      if (o.name != "option" && o.name != "optgroup") return std::nullopt;
    }
    return std::nullopt;
  }

  // ---- The list of formatting elements ----

  bool listed(std::uint64_t id) const { return listed_ids_.contains(id); }
  bool open(std::uint64_t id) const { return open_ids_.contains(id); }

  void unlist(std::size_t entry) {
    listed_ids_.erase(list_[entry].id);
    list_.erase(list_.begin() + static_cast<std::ptrdiff_t>(entry));
  }

  std::optional<std::size_t> list_index(std::uint64_t id) {
    if (!listed(id)) return std::nullopt;
    for (std::size_t k = list_.size(); k-- > 0;) {
      charge(1);
      if (list_[k].id == id) return k;
    }
    return std::nullopt;
  }

  // The last element of that name listed since the last marker.
  std::optional<std::size_t> last_listed(std::string_view name) {
    for (std::size_t k = list_.size(); k-- > 0;) {
      charge(1);
      if (list_[k].id == 0) break;
      if (list_[k].name == name) return k;
    }
    return std::nullopt;
  }

  void clear_to_marker() {
    while (!list_.empty()) {
      const bool marker = list_.back().id == 0;
      unlist(list_.size() - 1);
      if (marker) return;
    }
  }

  // Lists a formatting element just opened. Of elements with the same name
  // and attributes, the parser keeps three per marker.
  void list_element(std::uint64_t id, std::string_view name, std::string attributes) {
    std::size_t same = 0;
    std::optional<std::size_t> earliest;
    for (std::size_t k = list_.size(); k-- > 0;) {
      charge(1);
      if (list_[k].id == 0) break;
      if (list_[k].name == name && list_[k].attributes == attributes) {
        ++same;
        earliest = k;
      }
    }
    if (same >= 3) unlist(*earliest);
    list_.push_back(Listed{id, std::string(name), std::move(attributes)});
    listed_ids_.insert(id);
  }

  // Before text and most start tags the parser opens again the listed
  // elements that have been closed since the last one still open (or the
  // last marker).
  void reopen_formatting() {
    if (list_.empty() || list_.back().id == 0 || open(list_.back().id)) return;
    std::size_t k = list_.size() - 1;
    while (k > 0 && list_[k - 1].id != 0 && !open(list_[k - 1].id)) --k;
    charge(list_.size() - k);
    for (; k < list_.size() && !refused(); ++k) {
      listed_ids_.erase(list_[k].id);
      list_[k].id = push(list_[k].name, flags_of(list_[k].name));
      listed_ids_.insert(list_[k].id);
    }
  }

  // The parser's answer to the end tag of a formatting element (and to a
  // new link, or nobr, while one is still open): it closes the element, and
  // when a special element was opened inside it, moves that element out to
  // the element's parent, with copies of the formatting elements between
  // them around it, and opens a copy of the element inside it.
  void adoption(std::string_view subject) {
    if (!stack_.empty() && html_named(subject)(stack_.back()) && !listed(stack_.back().id)) {
      pop_to(stack_.size() - 1);
      return;
    }
    for (int round = 0; round < 8 && !refused(); ++round) {
      // Not listed since the last marker, the element stays open.
      const auto entry = last_listed(subject);
      if (!entry) return;
      const std::uint64_t element_id = list_[*entry].id;
      const auto at = stack_index(element_id);
      if (!at) return unlist(*entry);
      if (!find(html_named(subject), kScope)) return;
      std::optional<std::size_t> found;
      for (std::size_t k = *at + 1; k < stack_.size() && !found; ++k) {
        charge(1);
        if (stack_[k].flags & kSpecial) found = k;
      }
      if (!found) {
        pop_to(*at);
        if (const auto e = list_index(element_id)) unlist(*e);
        return;
      }
      std::size_t block = *found;
      const std::string attributes = list_[*entry].attributes;
      // Between the element and the block, the three nearest the block are
      // copied when listed and closed when not; further down, listed ones
      // leave the list but stay open where they are (as this parser does),
      // and the others close.
      std::uint64_t bookmark_after = 0;
      std::size_t node = block;
      std::size_t copies = 0;
      for (int inner = 1;; ++inner) {
        --node;
        if (node == *at) break;
        const auto e = list_index(stack_[node].id);
        if (inner > 3 && e) {
          unlist(*e);
          continue;
        }
        if (!e) {
          erase_at(node);
          --block;
          continue;
        }
        OpenElement& copy = stack_[node];
        forget(copy);
        listed_ids_.erase(copy.id);
        copy.id = ++last_id_;
        open_ids_.insert(copy.id);
        listed_ids_.insert(copy.id);
        list_[*e].id = copy.id;
        if (copies++ == 0) bookmark_after = copy.id;
      }
      // The copies nest from the element's parent down, the block in the
      // last of them, and the new copy of the element in the block, around
      // what the block held. That parent may sit deeper than the element's
      // old place (an element left open above), so what the block held can
      // go deeper too.
      const std::size_t base = *at == 0 ? 0 : stack_[*at - 1].level;
      const std::size_t old_block_level = stack_[block].level;
      for (std::size_t c = 0; c <= copies; ++c) stack_[block - copies + c].level = base + 1 + c;
      const std::size_t level = stack_[block].level + 1;
      std::size_t held = level;  // the deepest of what the new copy holds
      if (level > old_block_level) {
        const std::size_t shift = level - old_block_level;
        held = stack_[block].deepest + shift;
        touch(held);
        for (std::size_t k = block + 1; k < stack_.size(); ++k) {
          stack_[k].level += shift;
          stack_[k].deepest += shift;
          touch(stack_[k].deepest);
        }
      }
      stack_[block].deepest = std::max(stack_[block].deepest, held);
      if (const auto e = list_index(element_id)) {
        std::size_t position = *e;
        unlist(*e);
        if (bookmark_after != 0) position = *list_index(bookmark_after) + 1;
        const std::uint64_t id = ++last_id_;
        list_.insert(list_.begin() + static_cast<std::ptrdiff_t>(position), Listed{id, std::string(subject), attributes});
        listed_ids_.insert(id);
        erase_at(*at);
        --block;
        stack_.insert(stack_.begin() + static_cast<std::ptrdiff_t>(block + 1),
                      OpenElement{std::string(subject), flags_of(subject), Space::Html, Point::None, level, id, false, Holds::Undecided, held});
        open_ids_.insert(id);
        touch(level);
      }
    }
  }

  // ---- Framesets ----

  // Content that keeps a frameset from replacing the body; what a template
  // in the head holds does not count (with this parser).
  void rule_out_frameset() {
    if (!(head_open_ && templates_ > 0)) frameset_ok_ = false;
  }

  // A frameset start tag in the body: before any content that rules it out
  // it replaces the body, and from then on only framesets nest.
  void frameset_in_body() {
    if (!frameset_ok_ || templates_ > 0) return;
    mode_ = Mode::Frameset;
    pop_to(0);
    list_.clear();
    listed_ids_.clear();
  }

  bool frameset_start(std::string_view name) {
    if (mode_ == Mode::Frameset && name == "frameset") {
      push(name, flags_of(name));
      return false;
    }
    if (name != "noframes") return false;  // frames are void; all else is ignored
    push(name, flags_of(name));
    return true;
  }

  void frameset_end(std::string_view name) {
    if (mode_ == Mode::Frameset && name == "frameset") {
      // The outermost one replaced the body and is not on the stack here.
      if (stack_.empty()) {
        mode_ = Mode::AfterFrameset;
        return;
      }
      pop_to(stack_.size() - 1);
      if (!stack_.empty() && stack_.back().name != "frameset") mode_ = Mode::AfterFrameset;
    } else if (name == "noframes" && !stack_.empty() && stack_.back().name == "noframes") {
      pop_to(stack_.size() - 1);
    }
  }

  // ---- Finding the rules again ----

  // After a table, a select or a template closes, the parser finds its
  // rules again by the names of the open elements, whatever their
  // namespace: below an SVG or MathML element named html it takes the head
  // to be closed (and opens a second body, or a frameset), below one named
  // frameset it reads framesets. Below one named like a table part, a
  // select or a template, its state no longer fits its stack, and on some
  // such pages it aborts: those pages are refused.
  void reset_mode() {
    if (foreign_ == 0) return;
    static constexpr std::string_view kNames[] = {"select", "td",       "th",       "tr",    "tbody",
                                                  "thead",  "tfoot",    "caption",  "colgroup", "table",
                                                  "template", "head",   "body",     "frameset", "html"};
    for (std::size_t k = stack_.size(); k-- > 0;) {
      charge(1);
      const OpenElement& o = stack_[k];
      if (std::find(std::begin(kNames), std::end(kNames), o.name) == std::end(kNames)) continue;
      if (o.space == Space::Html) return;
      if (o.name == "html") {
        after_head_ = true;
      } else if (o.name == "frameset") {
        mode_ = Mode::Frameset;
      } else {
        refuse(fmt::format("the page holds an SVG or MathML element named {} that the parser takes for HTML", o.name));
      }
      return;
    }
  }

  // What follows a head taken to be closed: a frameset, or a new body.
  // Answers whether the tag is still to be read.
  bool leave_head(std::string_view name, std::uint32_t f) {
    if (name == "frameset") {
      mode_ = Mode::Frameset;
      push(name, flags_of(name));
      after_head_ = false;
      return false;
    }
    if (name == "html" || name == "head") return false;
    if ((f & kInHead) && name != "noscript") return true;  // read into the head
    push("body", flags_of("body"));
    after_head_ = false;
    return name != "body";
  }

  void close_select(std::size_t select) {
    pop_to(select);
    reset_mode();
  }

  void close_template() {
    if (!close_to(html_named("template"), 0)) return;
    clear_to_marker();
    reset_mode();
  }

  // ---- Selects ----

  static bool closes_select_in_table(std::string_view name) {
    return (flags_of(name) & kTablePart) && name != "colgroup";
  }

  // Whether the select was opened in a table (so that table parts close it).
  bool select_in_table(std::size_t select) const {
    for (std::size_t k = select; k-- > 0;) {
      const OpenElement& o = stack_[k];
      if (o.space != Space::Html) continue;
      if (o.name == "body") return false;
      if (o.name == "template") return o.holds == Holds::Table || o.holds == Holds::Rows || o.holds == Holds::Cells;
      if (o.flags & kTablePart) return true;
    }
    return false;
  }

  // In a select only options, option groups, scripts and templates open;
  // a few tags close it, and the parser drops everything else.
  bool select_start(const StartTag& tag, std::size_t select) {
    std::string_view name = tag.name;
    if (name == "option" || name == "optgroup") {
      if (top_is("option")) pop_to(stack_.size() - 1);
      if (name == "optgroup" && top_is("optgroup")) pop_to(stack_.size() - 1);
      push(name, flags_of(name));
      return false;
    }
    if (name == "select") {
      close_select(select);
      return false;
    }
    if (name == "input" || name == "keygen" || name == "textarea" ||
        (closes_select_in_table(name) && select_in_table(select))) {
      close_select(select);
      return start(tag);
    }
    if (name == "script" || name == "template") {
      push(name, flags_of(name));
      if (name == "template") template_start();
      return name == "script";
    }
    return false;
  }

  void select_end(std::string_view name, std::size_t select) {
    if (name == "optgroup") {
      if (stack_.size() >= 2 && top_is("option") && html_named("optgroup")(stack_[stack_.size() - 2])) {
        pop_to(stack_.size() - 1);
      }
      if (top_is("optgroup")) pop_to(stack_.size() - 1);
    } else if (name == "option" || name == "script") {
      if (top_is(name)) pop_to(stack_.size() - 1);
    } else if (name == "select") {
      close_select(select);
    } else if (name == "template") {
      close_template();
    } else if (closes_select_in_table(name) && select_in_table(select) &&
               find(html_named(name), kTable, {"html", "template"})) {
      close_select(select);
      end(name);
    }
  }

  // ---- Tables ----

  void template_start() {
    list_.push_back(Listed{});
    rule_out_frameset();
  }

  // Where a table part starts: the nearest table part open, unless a
  // template or nothing comes first.
  enum class Context : std::uint8_t { None, Part, Template };
  std::pair<Context, std::size_t> table_context() {
    for (std::size_t k = stack_.size(); k-- > 0;) {
      charge(1);
      const OpenElement& o = stack_[k];
      if (o.space != Space::Html) continue;
      if (o.flags & kTablePart) return {Context::Part, k};
      if (o.name == "template") return {Context::Template, k};
      if (o.name == "body") break;  // a second body: the rules of a body
    }
    return {Context::None, 0};
  }

  // Whether the rules of a table, a row group or a row hold (elements
  // opened beside a table keep them).
  bool in_table_mode() {
    const auto [context, k] = table_context();
    if (context == Context::Part) return (stack_[k].flags & (kTable | kRowGroup | kTableRow)) != 0;
    if (context == Context::Template) {
      const Holds h = stack_[k].holds;
      return h == Holds::Table || h == Holds::Rows || h == Holds::Cells;
    }
    return false;
  }

  // Table parts close what their successors close, and cells and rows
  // outside a row (group) get the row and the body the parser makes up.
  // Answers whether the parser opens the part at all (outside a table it
  // drops all of them but a table, and in a template whatever the
  // template's content does not take).
  bool table_start(std::string_view name, std::uint32_t f) {
    for (;;) {
      const auto [context, k] = table_context();
      if (context == Context::None) return (f & kTable) != 0;
      if (context == Context::Template) return template_table_start(name, f, k);
      const OpenElement& o = stack_[k];
      if ((o.flags & kTableCell) || o.name == "caption") {
        // A table nests in a cell or a caption; any other part closes it.
        if (f & kTable) return true;
      } else if ((f & kTable) && (o.flags & (kTableRow | kRowGroup)) && !find(html_named(name), 0, {"html", "template"})) {
        return false;  // rows of a template: a table is dropped
      } else if (o.name == "colgroup") {
        if (name == "col") return true;
      } else if (o.flags & kTableRow) {
        if (f & kTableCell) {
          pop_to(k + 1);
          return true;
        }
      } else if (o.flags & kRowGroup) {
        if (f & (kTableRow | kTableCell)) {
          pop_to(k + 1);
          if (f & kTableCell) push("tr", flags_of("tr"));
          return true;
        }
      } else {
        // The table itself: a new table closes it, and is read again by the
        // rules found then.
        if (f & kTable) {
          pop_to(k);
          reset_mode();
          if (mode_ != Mode::Body || refused()) return false;
          return !after_head_ || leave_head(name, f);
        }
        pop_to(k + 1);
        if (name == "col") push("colgroup", flags_of("colgroup"));
        if (f & (kTableRow | kTableCell)) push("tbody", flags_of("tbody"));
        if (f & kTableCell) push("tr", flags_of("tr"));
        return true;
      }
      close_cell_to(k);
    }
  }

  // A template of columns takes nothing else.
  bool columns_only() const { return top_is("template") && stack_.back().holds == Holds::Columns; }

  // The first start tag in a template decides what it holds.
  void decide_template(std::string_view name, std::uint32_t f) {
    if (templates_ == 0 || !top_is("template")) return;
    OpenElement& t = stack_.back();
    if (t.holds != Holds::Undecided) return;
    static constexpr std::string_view kHeadTags[] = {"base",     "basefont", "bgsound", "link",     "meta",
                                                     "noframes", "script",   "style",   "template", "title"};
    if (name == "col") {
      t.holds = Holds::Columns;
    } else if (f & (kRowGroup | kTableSection)) {
      t.holds = Holds::Table;
    } else if (f & kTableRow) {
      t.holds = Holds::Rows;
    } else if (f & kTableCell) {
      t.holds = Holds::Cells;
    } else if (std::find(std::begin(kHeadTags), std::end(kHeadTags), name) == std::end(kHeadTags)) {
      t.holds = Holds::Body;
    }
  }

  // A table part right in the template at `k`: what it holds decides what
  // the part closes and what the parser makes up around it, or whether it
  // drops the part.
  bool template_table_start(std::string_view name, std::uint32_t f, std::size_t k) {
    switch (stack_[k].holds) {
      case Holds::Undecided:
      case Holds::Body:
        return (f & kTable) != 0;
      case Holds::Columns:
        return name == "col";
      case Holds::Cells:
        if (!(f & kTableCell)) return false;
        pop_to(k + 1);
        return true;
      case Holds::Rows:
        if (!(f & (kTableRow | kTableCell))) return false;
        pop_to(k + 1);
        if (f & kTableCell) push("tr", flags_of("tr"));
        return true;
      case Holds::Table:
        if (f & kTable) return false;
        pop_to(k + 1);
        if (name == "col") push("colgroup", flags_of("colgroup"));
        if (f & (kTableRow | kTableCell)) push("tbody", flags_of("tbody"));
        if (f & kTableCell) push("tr", flags_of("tr"));
        return true;
    }
    return false;
  }

  // ---- Start and end tags ----

  bool start(const StartTag& tag) {
    std::string_view name = tag.name;
    if (mode_ != Mode::Body) return frameset_start(name);
    if (in_foreign_content(name)) {
      if (!breaks_out_of_foreign(name, tag.end.font_attribute)) {
        // An element of the open one's namespace; "<x/>" closes itself.
        if (!tag.end.self_closing) {
          const Space space = stack_.back().space;
          push(name, special_foreign(space, name) ? (kSpecial | kScope) : 0u, space,
               integration_point(space, name, tag.end.html_encoding));
        }
        return false;
      }
      while (!stack_.empty() && stack_.back().space != Space::Html && stack_.back().point == Point::None)
        pop_to(stack_.size() - 1);
    }
    if (const auto select = open_select()) return select_start(tag, *select);
    const std::uint32_t f = flags_of(name);
    if (after_head_ && !leave_head(name, f)) return false;
    // A column group holds columns only: anything else closes it.
    if (name != "col" && name != "template" && top_is("colgroup")) pop_to(stack_.size() - 1);
    decide_template(name, f);
    if (columns_only() && name != "col" && name != "template") return false;
    if (head_noscript_ && !(f & kInNoscript)) leave_head_noscript();  // the tag is read again
    if (head_open_ && templates_ == 0 && !(f & kInHead)) head_open_ = false;
    if (name == "noscript" && head_open_ && templates_ == 0) {
      // In the head it holds only what the head holds, and anything else
      // closes it.
      head_noscript_ = true;
      push(name, f);
      return false;
    }
    if (name == "frameset") {
      frameset_in_body();
      return false;
    }
    if ((f & kNoFrameset) && !(name == "input" && tag.end.hidden)) rule_out_frameset();
    if (f & kNoPush) {
      if (name == "body") rule_out_frameset();
      return false;
    }
    if (f & kForeign) {
      // "<svg/>" and "<math/>" close themselves too.
      reopen_formatting();
      if (!tag.end.self_closing) push(name, f, name == "svg" ? Space::Svg : Space::MathMl);
      return false;
    }
    if (((f & kTablePart) || name == "col") && !table_start(name, f)) return false;
    if (name == "form") {
      // A form inside a form is ignored, unless a template holds it.
      if (form_pointer_ && templates_ == 0) return false;
      if (templates_ == 0) form_pointer_ = true;
      if (in_table_mode()) {
        // The rules of a table open it and close it at once.
        touch_closed(stack_.back().level + 1);
        return false;
      }
    }
    if (name == "isindex") {
      // Made into a form holding a label and a field, all closed at once.
      if (form_pointer_ && templates_ == 0) return false;
      close_p();
      touch_closed(next_level("form", flags_of("form")) + 1);
      return false;
    }
    if (name == "li") close_item({"li"});
    if (name == "dd" || name == "dt") close_item({"dd", "dt"});
    if (f & kClosesP) close_p();
    if ((f & kHeading) && !stack_.empty() && stack_.back().space == Space::Html && (stack_.back().flags & kHeading)) {
      pop_to(stack_.size() - 1);
    }
    if (name == "button") close_to(html_named(name), kScope);
    if (name == "a" && last_listed(name)) {
      // A new link closes the one still open, wherever it is.
      adoption(name);
      if (const auto e = last_listed(name)) {
        const std::uint64_t id = list_[*e].id;
        unlist(*e);
        if (const auto k = stack_index(id)) erase_at(*k);
      }
    }
    if (name == "nobr") {
      reopen_formatting();
      if (find(html_named(name), kScope)) adoption(name);
    }
    if ((name == "option" || name == "optgroup") && top_is("option")) {
      pop_to(stack_.size() - 1);
    }
    if ((name == "rb" || name == "rtc" || name == "rp" || name == "rt") && find(html_named("ruby"), kScope)) {
      const bool keeps_rtc = name == "rp" || name == "rt";
      while (!stack_.empty() && implied_end(stack_.back()) && !(keeps_rtc && stack_.back().name == "rtc"))
        pop_to(stack_.size() - 1);
    }
    // A hidden field goes into the table as it is.
    const bool table_field = name == "input" && tag.end.hidden && in_table_mode();
    if (!(f & kNoReopen) && !table_field) reopen_formatting();
    if (f & kVoid) return true;
    const std::uint64_t id = push(name, f);
    if (f & kFormatting) list_element(id, name, attribute_key(tag.page, tag.attributes_at));
    if (name == "template") {
      template_start();
    } else if (f & kMarker) {
      list_.push_back(Listed{});
    }
    return true;
  }

  void end(std::string_view name) {
    if (mode_ != Mode::Body) return frameset_end(name);
    // In foreign content an end tag closes the nearest SVG or MathML
    // element of its name; past the last of them, the rules of HTML.
    if (!stack_.empty() && stack_.back().space != Space::Html) {
      for (std::size_t k = stack_.size(); k-- > 0;) {
        if (stack_[k].name == name) {
          pop_to(k);
          return;
        }
        if (k == 0 || stack_[k - 1].space == Space::Html) break;
      }
    }
    if (const auto select = open_select()) return select_end(name, *select);
    const std::uint32_t f = flags_of(name);
    if (after_head_) {
      if (name != "body" && name != "html" && name != "br") return;  // others are ignored
      leave_head(name, f);
    }
    if (columns_only() && name != "template") return;
    if (name != "colgroup" && name != "col" && name != "template" && top_is("colgroup")) {
      pop_to(stack_.size() - 1);
    }
    if (head_noscript_) {
      if (name != "br" && name != "noscript") return;  // others are ignored
      leave_head_noscript();
      if (name == "noscript") return;
    }
    if (name == "head" || name == "body" || name == "html" || name == "br") {
      head_open_ = false;
    } else if (head_open_ && templates_ == 0 && name != "template" && !top_is(name)) {
      return;  // the head ignores other end tags (but those of its raw text)
    }
    if (name == "br") {
      reopen_formatting();  // read as a line break
      return;
    }
    if (f & kNoPush) return;
    // The rules of HTML close HTML elements only.
    const auto named = html_named(name);
    if (name == "form" && templates_ > 0) {
      // In a template the form closes only when it is the current element
      // once the implied end tags are closed.
      if (!find(named, kScope)) return;
      while (!stack_.empty() && implied_end(stack_.back())) pop_to(stack_.size() - 1);
      if (top_is(name)) pop_to(stack_.size() - 1);
      return;
    }
    if (name == "form") {
      const bool had = form_pointer_;
      form_pointer_ = false;
      if (!had) return;
      // The form leaves the stack wherever it stands in it; what is open
      // inside it stays open (and as deep in the tree).
      if (!find(named, kScope)) return;
      while (!stack_.empty() && implied_end(stack_.back())) pop_to(stack_.size() - 1);
      if (const auto k = find(named, kScope)) erase_at(*k);
      return;
    }
    if (name == "p") {
      // Without an open paragraph, the parser makes an empty one.
      if (!close_to(named, kScope | kButtonScope)) touch_closed(next_level(name, f));
    } else if (name == "li") {
      close_to(named, kScope | kListScope);
    } else if ((f & kMarker) && (f & kBlockEnd)) {
      // Applets, marquees and objects are looked for as far as the table
      // (by this parser): past one another.
      if (close_to(named, kTable, {"html", "template"})) clear_to_marker();
    } else if (name == "dd" || name == "dt" || (f & kBlockEnd)) {
      close_to(named, kScope);
    } else if (f & kHeading) {
      close_to([](const OpenElement& o) { return o.space == Space::Html && (o.flags & kHeading) != 0; }, kScope);
    } else if (f & kFormatting) {
      adoption(name);
    } else if (name == "template") {
      close_template();
    } else if (name == "table") {
      // The table closes with what is open in it; in a template without a
      // table the parts close all the same, but for a cell.
      for (;;) {
        const auto [context, k] = table_context();
        if (context != Context::Part) return;
        if (stack_[k].flags & kTable) {
          pop_to(k);
          return reset_mode();
        }
        if ((stack_[k].flags & kTableCell) && !find(named, 0, {"html", "template"})) return;
        close_cell_to(k);
      }
    } else if (f & kTableEnd) {
      close_table_part(name, kTable);
    } else if (gumbo_tagn_enum(name.data(), static_cast<unsigned>(name.size())) == GUMBO_TAG_UNKNOWN) {
      close_to([](const OpenElement& o) { return o.space == Space::Html && o.unknown; }, kSpecial);
    } else {
      // Any other: looked for no further than the first special element.
      close_to(named, kSpecial);
    }
  }

  // A new list item (or definition) closes the open one, unless a special
  // element other than address, div and p stands between them.
  void close_item(std::initializer_list<std::string_view> names) {
    for (std::size_t k = stack_.size(); k-- > 0;) {
      const OpenElement& o = stack_[k];
      if (o.space == Space::Html) {
        for (auto n : names) {
          if (o.name == n) {
            pop_to(k);
            return;
          }
        }
      }
      if ((o.flags & kSpecial) && o.name != "address" && o.name != "div" && o.name != "p") return;
    }
  }

  const NestingLimits& limits_;
  std::vector<OpenElement> stack_;
  std::uint64_t last_id_ = 0;
  std::size_t foreign_ = 0;
  std::size_t templates_ = 0;
  std::size_t selects_ = 0;
  // The parser's list of formatting elements, and the ids of those listed
  // and of those open.
  std::vector<Listed> list_;
  std::unordered_set<std::uint64_t> listed_ids_;
  std::unordered_set<std::uint64_t> open_ids_;
  // The parser's form element pointer: set by a form's start tag, cleared
  // only by a form's end tag.
  bool form_pointer_ = false;
  // Whether the parser may still be in the head, and in a noscript there.
  bool head_open_ = true;
  bool head_noscript_ = false;
  // Whether the parser takes the head to be closed and no body open.
  bool after_head_ = false;
  Mode mode_ = Mode::Body;
  // Whether a frameset start tag may still replace the body.
  bool frameset_ok_ = true;
  NestingCount count_;
  std::optional<std::string> refusal_;
};

}  // namespace

NestingVerdict count_nesting(std::string_view s, const NestingLimits& limits) {
  Nesting model(limits);
  // Where the text read since the last tag starts.
  std::size_t text_from = 0;
  const auto text_to = [&](std::size_t end) {
    if (end > text_from) model.text(s.substr(text_from, end - text_from));
  };
  std::size_t i = 0;
  while (!model.refused()) {
    i = s.find('<', i);
    if (i == kNoPos || i + 1 >= s.size()) break;
    const std::size_t tag_start = i;
    if (s.compare(i, 4, "<!--") == 0) {
      text_to(tag_start);
      text_from = i = comment_end(s, i + 4);
      if (i == kNoPos) break;
      continue;
    }
    const char next = s[i + 1];
    if (next == '!' || next == '?') {
      // A doctype, a bogus comment, or CDATA, which the tokenizer reads to
      // its "]]>" (as text) only in an SVG or MathML element.
      text_to(tag_start);
      if (next == '!' && s.compare(i, 9, "<![CDATA[") == 0 && model.cdata_allowed()) {
        const std::size_t e = s.find("]]>", i + 9);
        model.text(s.substr(i + 9, e == kNoPos ? kNoPos : e - i - 9));
        text_from = i = e == kNoPos ? kNoPos : e + 3;
        if (i == kNoPos) break;
        continue;
      }
      i = s.find('>', i + 2);
      if (i == kNoPos) {
        text_from = kNoPos;
        break;
      }
      text_from = ++i;
      continue;
    }
    const bool closing = next == '/';
    const std::size_t name_start = i + (closing ? 2 : 1);
    if (name_start >= s.size() || !is_ascii_letter(s[name_start])) {
      if (!closing) {
        ++i;  // a "<" of the text
        continue;
      }
      text_to(tag_start);
      i = s.find('>', name_start);  // "</>", or a bogus comment
      if (i == kNoPos) {
        text_from = kNoPos;
        break;
      }
      text_from = ++i;
      continue;
    }
    std::size_t j = name_start;
    while (j < s.size() && !ends_name(s[j])) ++j;
    std::string name(s.substr(name_start, j - name_start));
    for (char& c : name) c = ascii_lower(c);
    const TagEnd tag = tag_end(s, j);
    if (tag.gt == kNoPos) {
      text_from = kNoPos;  // the page ends inside the tag
      break;
    }
    text_to(tag_start);
    text_from = i = tag.gt + 1;
    if (model.refused()) break;
    if (closing) {
      model.end_tag(name);
      continue;
    }
    // Only an HTML element the parser opened has raw text.
    if (!model.start_tag(StartTag{name, tag, s, j})) continue;
    if (name == "plaintext") break;  // the rest of the page is its text
    if (name != "script" && !(flags_of(name) & kRawText)) continue;
    const std::size_t end = name == "script" ? script_end(s, i) : raw_text_end(s, i, name);
    if (end == kNoPos) {
      text_from = kNoPos;  // text to the end of the page
      break;
    }
    text_from = i = end;
  }
  if (!model.refused() && text_from < s.size()) text_to(s.size());
  return std::move(model).verdict();
}

}  // namespace calyvane::sources
