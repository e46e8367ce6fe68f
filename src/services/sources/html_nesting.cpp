#include "services/sources/html_nesting.hpp"

#include <algorithm>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

namespace calyvane::sources {

namespace {

constexpr auto kNoPos = std::string_view::npos;

// What the tree builder does with an element, as far as nesting goes.
enum Flag : std::uint32_t {
  kVoid = 1u << 0,        // never open
  kSpecial = 1u << 1,     // a generic end tag is not looked for past it
  kScope = 1u << 2,       // "in scope" searches stop at it
  kButtonScope = 1u << 3, // ... and, for "p", at these too
  kListScope = 1u << 4,   // ... and, for "li", at these too
  kClosesP = 1u << 5,     // its start tag closes an open "p" first
  kHeading = 1u << 6,
  kBlockEnd = 1u << 7,    // its end tag closes it when it is in scope
  kRawText = 1u << 8,     // its text runs to its own end tag
  kNoPush = 1u << 9,      // the parser opens these once, by itself
  kForeign = 1u << 10,    // svg, math: the rules of HTML stop here
  kTableRow = 1u << 11,   // tr
  kTableCell = 1u << 12,  // td, th
  kRowGroup = 1u << 13,   // tbody, thead, tfoot
  kTable = 1u << 14,
  kTableEnd = 1u << 15,   // its end tag looks for it no further than the table
};

const std::unordered_map<std::string_view, std::uint32_t>& tag_flags() {
  static const auto* table = [] {
    auto* m = new std::unordered_map<std::string_view, std::uint32_t>();
    const auto add = [m](std::initializer_list<std::string_view> names, std::uint32_t f) {
      for (auto n : names) (*m)[n] |= f;
    };
    add({"area", "base", "basefont", "bgsound", "br", "col", "embed", "frame", "hr", "image", "img", "input", "keygen",
         "link", "meta", "param", "source", "track", "wbr"},
        kVoid);
    add({"address", "applet", "area", "article", "aside", "base", "basefont", "bgsound", "blockquote", "body", "br",
         "button", "caption", "center", "col", "colgroup", "dd", "details", "dir", "div", "dl", "dt", "embed",
         "fieldset", "figcaption", "figure", "footer", "form", "frame", "frameset", "h1", "h2", "h3", "h4", "h5", "h6",
         "head", "header", "hgroup", "hr", "html", "iframe", "img", "input", "keygen", "li", "link", "listing", "main",
         "marquee", "menu", "meta", "nav", "noembed", "noframes", "noscript", "object", "ol", "p", "param",
         "plaintext", "pre", "script", "search", "section", "select", "source", "style", "summary", "table", "tbody",
         "td", "template", "textarea", "tfoot", "th", "thead", "title", "tr", "track", "ul", "wbr", "xmp",
         // MathML and SVG elements of the same standing, and the two roots
         // of foreign content, which no search here crosses.
         "mi", "mo", "mn", "ms", "mtext", "annotation-xml", "foreignobject", "desc", "svg", "math"},
        kSpecial);
    add({"applet", "caption", "html", "table", "td", "th", "marquee", "object", "template", "mi", "mo", "mn", "ms",
         "mtext", "annotation-xml", "foreignobject", "desc", "title", "svg", "math"},
        kScope);
    add({"button"}, kButtonScope);
    add({"ol", "ul"}, kListScope);
    add({"address", "article", "aside", "blockquote", "center", "details", "dialog", "dir", "div", "dl", "fieldset",
         "figcaption", "figure", "footer", "header", "hgroup", "main", "menu", "nav", "ol", "p", "search", "section",
         "summary", "ul", "h1", "h2", "h3", "h4", "h5", "h6", "pre", "listing", "form", "plaintext", "hr", "xmp",
         "li", "dd", "dt"},
        kClosesP);  // "table" too, but not on a page without a doctype: left out
    add({"h1", "h2", "h3", "h4", "h5", "h6"}, kHeading);
    add({"address", "article", "aside", "blockquote", "button", "center", "details", "dialog", "dir", "div", "dl",
         "fieldset", "figcaption", "figure", "footer", "header", "hgroup", "listing", "main", "menu", "nav", "ol",
         "pre", "search", "section", "summary", "ul", "applet", "marquee", "object"},
        kBlockEnd);
    add({"style", "xmp", "iframe", "noembed", "noframes", "textarea", "title"}, kRawText);
    add({"html", "head", "body", "frameset"}, kNoPush);
    add({"svg", "math"}, kForeign);
    add({"tr"}, kTableRow);
    add({"td", "th"}, kTableCell);
    add({"tbody", "thead", "tfoot"}, kRowGroup);
    add({"table"}, kTable);
    add({"tbody", "thead", "tfoot", "tr", "td", "th", "caption", "colgroup"}, kTableEnd);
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

// What the tokenizer makes of a tag's attributes.
struct TagEnd {
  std::size_t gt = kNoPos;    // its ">", kNoPos when the page ends inside the tag
  bool self_closing = false;  // "/" right before that ">" (not inside a value)
  bool font_attribute = false;  // a "color", "face" or "size" attribute
};

// The end of a tag whose name ended at `at`, reading its attributes as the
// tokenizer does (a ">" inside a quoted value does not end it; the parser
// drops a tag the page ends inside).
TagEnd tag_end(std::string_view s, std::size_t at) {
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
    const std::size_t name_size = i - name_start;
    for (std::string_view word : {"color", "face", "size"})
      if (name_size == word.size() && word_at(s, name_start, word)) out.font_attribute = true;
    while (i < s.size() && is_html_space(s[i])) ++i;
    if (i >= s.size() || s[i] != '=') continue;
    ++i;
    while (i < s.size() && is_html_space(s[i])) ++i;
    if (i >= s.size()) return out;
    if (s[i] == '"' || s[i] == '\'') {
      const std::size_t close = s.find(s[i], i + 1);
      if (close == kNoPos) return out;
      i = close + 1;
    } else {
      while (i < s.size() && !is_html_space(s[i]) && s[i] != '>') ++i;
    }
  }
  return out;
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

struct OpenElement {
  std::string name;
  std::uint32_t flags;
  Space space = Space::Html;
  // Its depth in the tree, which a form taken off the stack from below it
  // does not change.
  std::size_t level = 0;
};

// Where the content of an SVG or MathML element is read as HTML again.
bool is_integration_point(const OpenElement& o) {
  if (o.space == Space::Svg) return o.name == "foreignobject" || o.name == "desc" || o.name == "title";
  if (o.space == Space::MathMl)
    return o.name == "mi" || o.name == "mo" || o.name == "mn" || o.name == "ms" || o.name == "mtext" ||
           o.name == "annotation-xml";
  return false;
}

class Nesting {
 public:
  explicit Nesting(const NestingLimits& limits) : limits_(limits) {}

  bool refused() const { return refusal_.has_value(); }
  bool foreign() const { return foreign_ > 0; }
  NestingVerdict verdict() && { return NestingVerdict{count_, std::move(refusal_)}; }

  void count_tag() {
    ++count_.tags;
    count_.work += stack_.size() + 1;
    if (count_.tags > limits_.max_tags) {
      refuse(fmt::format("the page holds more than {} tags", limits_.max_tags));
    } else if (count_.work > limits_.max_work) {
      refuse(fmt::format("the page's nesting is too costly to read (its tags sit more than {} levels deep in all)",
                         limits_.max_work));
    }
  }

  // Whether the next start tag is read by the rules of foreign content.
  bool in_foreign_content() const {
    return !stack_.empty() && stack_.back().space != Space::Html && !is_integration_point(stack_.back());
  }

  // Answers whether the tag was read by the rules of HTML (only then may
  // its text be raw).
  bool start_tag(const std::string& name, const TagEnd& tag) {
    count_tag();
    if (in_foreign_content()) {
      if (!breaks_out_of_foreign(name, tag.font_attribute)) {
        // An element of the open one's namespace; "<x/>" closes itself.
        if (!tag.self_closing) {
          const Space space = stack_.back().space;
          OpenElement probe{name, 0, space, 0};
          push(name, is_integration_point(probe) ? (kSpecial | kScope) : 0u, space);
        }
        return false;
      }
      while (!stack_.empty() && stack_.back().space != Space::Html && !is_integration_point(stack_.back()))
        pop_to(stack_.size() - 1);
    }
    const std::uint32_t f = flags_of(name);
    if (f & kNoPush) return true;
    if (f & kForeign) {
      // "<svg/>" and "<math/>" close themselves too.
      if (!tag.self_closing) push(name, f, name == "svg" ? Space::Svg : Space::MathMl);
      return false;
    }
    const bool template_open = has_open("template");
    if (name == "form") {
      // A form inside a form is ignored, unless a template holds it.
      if (form_pointer_ && !template_open) return true;
      if (!template_open) form_pointer_ = true;
    }
    if (f & kClosesP) close_to([](const OpenElement& o) { return o.name == "p"; }, kScope | kButtonScope);
    if (name == "li") close_item({"li"});
    if (name == "dd" || name == "dt") close_item({"dd", "dt"});
    if ((f & kHeading) && !stack_.empty() && (stack_.back().flags & kHeading)) pop_to(stack_.size() - 1);
    // A new link closes an open one (as its end tag would), so a page of
    // unclosed links does not pile up.
    if (name == "a" || name == "nobr") close_to([&name](const OpenElement& o) { return o.name == name; }, kSpecial);
    if ((name == "option" || name == "optgroup") && !stack_.empty() && stack_.back().name == "option") {
      pop_to(stack_.size() - 1);
    }
    if (f & (kTableCell | kTableRow | kRowGroup | kTable) || name == "caption" || name == "colgroup") table_start(name, f);
    if (!(f & kVoid)) push(name, f);
    return true;
  }

  void end_tag(const std::string& name) {
    count_tag();
    const std::uint32_t f = flags_of(name);
    if (name == "br" || (f & kNoPush)) return;
    // In foreign content an end tag closes the nearest SVG or MathML
    // element of its name; past the last of them, the rules of HTML.
    if (!stack_.empty() && stack_.back().space != Space::Html) {
      for (std::size_t k = stack_.size(); k-- > 0;) {
        if (stack_[k].name == name) return pop_to(k);
        if (k == 0 || stack_[k - 1].space == Space::Html) break;
      }
    }
    // The rules of HTML close HTML elements only.
    const auto named = [&name](const OpenElement& o) { return o.name == name && o.space == Space::Html; };
    if (name == "form") {
      if (has_open("template")) return close_to(named, kScope);
      const bool had = form_pointer_;
      form_pointer_ = false;
      if (!had) return;
      // The form leaves the stack wherever it stands in it; what is open
      // inside it stays open (and as deep in the tree).
      if (!find(named, kScope)) return;
      static constexpr std::string_view kImplied[] = {"dd", "dt", "li", "optgroup", "option", "p", "rb", "rp", "rt", "rtc"};
      while (!stack_.empty() && std::find(std::begin(kImplied), std::end(kImplied), stack_.back().name) != std::end(kImplied))
        pop_to(stack_.size() - 1);
      if (const auto k = find(named, kScope)) stack_.erase(stack_.begin() + static_cast<std::ptrdiff_t>(*k));
      return;
    }
    if (name == "p") {
      close_to(named, kScope | kButtonScope);
    } else if (name == "li") {
      close_to(named, kScope | kListScope);
    } else if (name == "dd" || name == "dt" || (f & kBlockEnd)) {
      close_to(named, kScope);
    } else if (f & kHeading) {
      close_to([](const OpenElement& o) { return (o.flags & kHeading) != 0; }, kScope);
    } else if (name == "template") {
      close_to(named, kForeign);
    } else if (f & (kTable | kTableEnd)) {
      close_to(named, (name == "table" ? 0u : kTable) | kForeign, {"html", "template"});
    } else if (name == "option") {
      if (!stack_.empty() && stack_.back().name == "option") pop_to(stack_.size() - 1);
    } else if (name == "optgroup") {
      if (stack_.size() >= 2 && stack_.back().name == "option" && stack_[stack_.size() - 2].name == "optgroup") {
        pop_to(stack_.size() - 1);
      }
      if (!stack_.empty() && stack_.back().name == "optgroup") pop_to(stack_.size() - 1);
    } else {
      // Formatting elements and any other: looked for no further than the
      // first special element (past one, the parser ignores the tag, or
      // rebuilds the elements around it without going deeper).
      close_to(named, kSpecial);
    }
  }

 private:
  void refuse(std::string text) {
    if (!refusal_) refusal_ = std::move(text);
  }

  void push(std::string name, std::uint32_t f, Space space = Space::Html) {
    if (f & kForeign) ++foreign_;
    const std::size_t level = stack_.empty() ? 1 : stack_.back().level + 1;
    stack_.push_back(OpenElement{std::move(name), f, space, level});
    count_.depth = std::max(count_.depth, level);
    if (level > limits_.max_depth) refuse(fmt::format("the page nests deeper than {} elements", limits_.max_depth));
  }

  bool has_open(std::string_view name) const {
    return std::any_of(stack_.begin(), stack_.end(), [name](const OpenElement& o) { return o.name == name; });
  }

  // Pops the element at `index` and everything above it.
  void pop_to(std::size_t index) {
    for (std::size_t k = index; k < stack_.size(); ++k)
      if (stack_[k].flags & kForeign) --foreign_;
    stack_.resize(index);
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
  void close_to(Match match, std::uint32_t stop, std::initializer_list<std::string_view> stop_names = {}) {
    if (const auto k = find(match, stop, stop_names)) pop_to(*k);
  }

  // A new list item (or definition) closes the open one, unless a special
  // element other than address, div and p stands between them.
  void close_item(std::initializer_list<std::string_view> names) {
    for (std::size_t k = stack_.size(); k-- > 0;) {
      const OpenElement& o = stack_[k];
      for (auto n : names) {
        if (o.name == n) {
          pop_to(k);
          return;
        }
      }
      if ((o.flags & kSpecial) && o.name != "address" && o.name != "div" && o.name != "p") return;
    }
  }

  // Table parts close what their successors close, and cells and rows
  // outside a row (group) get the row and the body the parser makes up.
  void table_start(const std::string& name, std::uint32_t f) {
    const auto table_part = [](const OpenElement& o) {
      return (o.flags & (kTable | kTableCell | kTableRow | kRowGroup)) != 0 || o.name == "caption" ||
             o.name == "colgroup";
    };
    const auto nearest = [&]() { return find(table_part, kForeign, {"html", "template"}); };
    const auto table = [&]() {
      return find([](const OpenElement& o) { return (o.flags & kTable) != 0; }, kForeign, {"html", "template"});
    };
    if (f & kTable) {
      // A table opened in a table, not inside one of its cells, closes it.
      const auto k = nearest();
      if (k && !(stack_[*k].flags & kTableCell) && stack_[*k].name != "caption") {
        if (const auto t = table()) pop_to(*t);
      }
      return;
    }
    if ((f & kRowGroup) || name == "caption" || name == "colgroup") {
      // Each of these goes right into the table: what is open inside it closes.
      if (const auto t = table()) pop_to(*t + 1);
      return;
    }
    // A cell or a row: close an open cell (and, for a row, the row).
    for (auto k = nearest(); k && (stack_[*k].flags & kTableCell); k = nearest()) pop_to(*k);
    auto k = nearest();
    if (k && (f & kTableRow) && (stack_[*k].flags & kTableRow)) {
      pop_to(*k);
      k = nearest();
    }
    if (!k) return;
    if (stack_[*k].flags & kTable) push("tbody", flags_of("tbody"));
    if ((f & kTableCell) && !(stack_[*k].flags & kTableRow)) push("tr", flags_of("tr"));
  }

  const NestingLimits& limits_;
  std::vector<OpenElement> stack_;
  std::size_t foreign_ = 0;
  // The parser's form element pointer: set by a form's start tag, cleared
  // only by a form's end tag.
  bool form_pointer_ = false;
  NestingCount count_;
  std::optional<std::string> refusal_;
};

}  // namespace

NestingVerdict count_nesting(std::string_view s, const NestingLimits& limits) {
  Nesting model(limits);
  // Past foreign content the pass cannot always tell text from markup (the
  // parser may have left it): there, start tags are counted and end tags
  // before this point are not.
  std::size_t ends_ignored_until = 0;
  std::size_t i = 0;
  while (!model.refused()) {
    i = s.find('<', i);
    if (i == kNoPos || i + 1 >= s.size()) break;
    const std::size_t tag_start = i;
    if (s.compare(i, 4, "<!--") == 0) {
      i = comment_end(s, i + 4);
      if (i == kNoPos) break;
      continue;
    }
    const char next = s[i + 1];
    if (next == '!' || next == '?') {
      // A doctype, a bogus comment, or CDATA, which only foreign content
      // reads to its "]]>".
      if (next == '!' && s.compare(i, 9, "<![CDATA[") == 0 && model.foreign()) {
        const std::size_t e = s.find("]]>", i + 9);
        ends_ignored_until = std::max(ends_ignored_until, e == kNoPos ? s.size() : e + 3);
      }
      i = s.find('>', i + 2);
      if (i == kNoPos) break;
      ++i;
      continue;
    }
    const bool closing = next == '/';
    const std::size_t name_start = i + (closing ? 2 : 1);
    if (name_start >= s.size() || !is_ascii_letter(s[name_start])) {
      if (!closing) {
        ++i;  // a "<" of the text
        continue;
      }
      i = s.find('>', name_start);  // "</>", or a bogus comment
      if (i == kNoPos) break;
      ++i;
      continue;
    }
    std::size_t j = name_start;
    while (j < s.size() && !ends_name(s[j])) ++j;
    std::string name(s.substr(name_start, j - name_start));
    for (char& c : name) c = ascii_lower(c);
    const TagEnd tag = tag_end(s, j);
    if (tag.gt == kNoPos) break;  // the page ends inside the tag
    i = tag.gt + 1;
    if (closing) {
      if (tag_start < ends_ignored_until) {
        model.count_tag();
      } else {
        model.end_tag(name);
      }
      continue;
    }
    if (!model.start_tag(name, tag)) continue;  // foreign: no raw text
    const bool plain = name == "plaintext";
    const bool raw = plain || name == "script" || (flags_of(name) & kRawText);
    if (!raw) continue;
    const std::size_t end = plain ? kNoPos : name == "script" ? script_end(s, i) : raw_text_end(s, i, name);
    if (model.foreign()) {
      ends_ignored_until = std::max(ends_ignored_until, end == kNoPos ? s.size() : end);
    } else {
      if (end == kNoPos) break;  // text to the end of the page
      i = end;
    }
  }
  return std::move(model).verdict();
}

}  // namespace calyvane::sources
