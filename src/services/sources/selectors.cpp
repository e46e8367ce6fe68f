/*
 * Turns selector text into nested tests and runs them over Gumbo nodes. Parser reads
 * comma-separated alternatives, each a chain of compounds joined by combinators, and
 * Selector::parse keeps the result in a shared constant vector. Matching runs the other way: it
 * starts with the last compound at the element itself and climbs through the parents for the
 * earlier ones. select walks the tree below a scope and puts each element to matches, so
 * select_first and select agree on what counts as a match.
 */
#include "services/sources/selectors.hpp"

#include <gumbo.h>

#include <cstdlib>
#include <optional>
#include <utility>

#include "core/text_case.hpp"
#include "logging/log.hpp"

namespace calyvane::sources {

namespace {

// Lowering ASCII letters keeps the length, so texts of different sizes are settled without
// lowering either.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  return lowercase_ascii(a) == lowercase_ascii(b);
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Bytes from 0x80 up count as name characters, so a UTF-8 name is read whole. The cast matters
// where char is signed, as such bytes would be negative there.
bool is_ident_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// Compares whole words only: "big" is found in "card big" but not in "bigger". An empty word is
// refused, and a word with a space in it cannot match, since the pieces compared contain none.
bool contains_word(std::string_view list, std::string_view word) {
  if (word.empty()) return false;
  std::size_t i = 0;
  while (i < list.size()) {
    while (i < list.size() && is_space(list[i])) ++i;
    std::size_t j = i;
    while (j < list.size() && !is_space(list[j])) ++j;
    if (j > i && list.substr(i, j - i) == word) return true;
    i = j;
  }
  return false;
}

// A document node as parent gives an empty Element, which is what ends the climb in matches_from
// at the root element. Gumbo gives template elements their own node type, so both types are
// accepted.
Element parent_element(const Element& e) {
  const GumboNode* p = e.node() ? e.node()->parent : nullptr;
  if (p && (p->type == GUMBO_NODE_ELEMENT || p->type == GUMBO_NODE_TEMPLATE)) return Element(p);
  return Element();
}

}  // namespace

struct AttrTest {
  // Exists is the default because attribute() leaves op untouched when "]" follows the name
  // directly.
  enum class Op { Exists, Equals, Prefix, Suffix, Contains, Word, DashPrefix } op = Op::Exists;
  std::string name;  // lower case
  std::string value;

  // An absent attribute fails under every operator, while one that is present but empty still
  // passes Exists, and Equals with an empty value.
  bool matches(const Element& e) const {
    const auto v = e.attr(name);
    if (!v) return false;
    switch (op) {
      case Op::Exists: return true;
      case Op::Equals: return *v == value;
      // An empty value never matches the three substring operators.
      case Op::Prefix: return !value.empty() && v->starts_with(value);
      case Op::Suffix: return !value.empty() && v->ends_with(value);
      case Op::Contains: return !value.empty() && v->find(value) != std::string_view::npos;
      case Op::Word: return contains_word(*v, value);
      // The value "en" matches "en" and "en-US" but not "english".
      case Op::DashPrefix: return *v == value || v->starts_with(value + "-");
    }
    return false;
  }
};

// The tests that apply to one element, all of which must hold. With every member empty, as for
// "*", any element matches.
struct Selector::Compound {
  std::optional<std::string> tag;  // lower case; none for "*" or no type
  std::vector<std::string> classes;
  std::vector<std::string> ids;
  std::vector<AttrTest> attrs;

  bool matches(const Element& e) const {
    const GumboNode* n = e.node();
    if (!n || (n->type != GUMBO_NODE_ELEMENT && n->type != GUMBO_NODE_TEMPLATE)) return false;
    if (tag && !equals_ignoring_case(e.tag_name(), *tag)) return false;
    if (!classes.empty()) {
      const auto cls = e.attr("class");
      if (!cls) return false;
      for (const auto& c : classes)
        if (!contains_word(*cls, c)) return false;
    }
    // Each id is compared with the whole attribute and with case, so two different ids in one
    // compound can never match.
    for (const auto& id : ids) {
      const auto v = e.attr("id");
      if (!v || *v != id) return false;
    }
    for (const auto& a : attrs)
      if (!a.matches(e)) return false;
    return true;
  }
};

struct Selector::Complex {
  enum class Combinator { Descendant, Child };
  // Holds at least one compound, since complex() stores the first before it can return; matches
  // relies on that when it subtracts 1 from the size.
  std::vector<Compound> compounds;
  std::vector<Combinator> combinators;  // between compounds[i] and compounds[i + 1]

  // Tests compounds[i] at e, then the ones to its left further up the tree. For "a > b c" it
  // starts with c at i = 2, and combinators[1] says how to look for b.
  bool matches_from(const Element& e, std::size_t i) const {
    if (!compounds[i].matches(e)) return false;
    if (i == 0) return true;
    if (combinators[i - 1] == Combinator::Child) {
      const Element p = parent_element(e);
      return p && matches_from(p, i - 1);
    }
    // Every ancestor is tried, not just the nearest that fits: for "a > b c" the closest b may not
    // have an a as parent while a higher b does.
    for (Element a = parent_element(e); a; a = parent_element(a))
      if (matches_from(a, i - 1)) return true;
    return false;
  }
  bool matches(const Element& e) const { return matches_from(e, compounds.size() - 1); }
};

namespace {

// A recursive-descent reader in which each method starts at i_ and leaves it just past what it
// read. It holds only a view, so the text must outlive the parser; the results own their strings.
class Parser {
 public:
  explicit Parser(std::string_view s) : s_(s) {}

  std::expected<std::vector<Selector::Complex>, std::string> group() {
    std::vector<Selector::Complex> out;
    while (true) {
      // After a comma another selector is required, so "a," fails in compound() with "expected a
      // selector at 2".
      skip_space();
      auto c = complex();
      if (!c) return std::unexpected(c.error());
      out.push_back(std::move(*c));
      skip_space();
      if (at_end()) break;
      if (s_[i_] != ',') return fail("unexpected character");
      ++i_;
    }
    return out;
  }

 private:
  bool at_end() const { return i_ >= s_.size(); }
  void skip_space() {
    while (!at_end() && is_space(s_[i_])) ++i_;
  }
  // The position is the byte offset reached so far, not always the start of the faulty part:
  // "[a='x" reports "unclosed string at 4", just after the quote.
  std::unexpected<std::string> fail(std::string_view what) const {
    return std::unexpected(std::string(what) + " at " + std::to_string(i_));
  }

  std::string ident() {
    const std::size_t start = i_;
    while (!at_end() && is_ident_char(s_[i_])) ++i_;
    return std::string(s_.substr(start, i_ - start));
  }

  std::expected<Selector::Complex, std::string> complex() {
    Selector::Complex c;
    auto first = compound();
    if (!first) return std::unexpected(first.error());
    c.compounds.push_back(std::move(*first));
    while (true) {
      // Remembered so that a space can be told from no space at all: in "a b" skipping moves i_
      // and means a descendant, while in "a=b" nothing moves and the "=" is an error.
      const std::size_t before = i_;
      skip_space();
      // Tested before any combinator, so that spaces at the end or before a comma are not taken
      // for a descendant combinator. The comma is left for group() to consume.
      if (at_end() || s_[i_] == ',') {
        return c;
      }
      Selector::Complex::Combinator comb = Selector::Complex::Combinator::Descendant;
      if (s_[i_] == '>') {
        comb = Selector::Complex::Combinator::Child;
        ++i_;
        skip_space();
      } else if (s_[i_] == '+' || s_[i_] == '~') {
        return fail("unsupported combinator");
      } else if (i_ == before) {
        return fail("unexpected character");
      }
      auto next = compound();
      if (!next) return std::unexpected(next.error());
      // Stored only once the compound after it has been read, which keeps combinators one shorter
      // than compounds.
      c.combinators.push_back(comb);
      c.compounds.push_back(std::move(*next));
    }
  }

  std::expected<Selector::Compound, std::string> compound() {
    Selector::Compound c;
    // Tells an empty compound from "*", which also leaves c without any test.
    bool any = false;
    if (!at_end() && s_[i_] == '*') {
      ++i_;
      any = true;
    } else if (!at_end() && is_ident_char(s_[i_])) {
      // A type name can only come first; a name character after "]" ends the loop below and
      // complex() then rejects it.
      c.tag = lowercase_ascii(ident());
      any = true;
    }
    while (!at_end()) {
      const char ch = s_[i_];
      if (ch == '.' || ch == '#') {
        ++i_;
        std::string name = ident();
        if (name.empty()) return fail("empty name");
        (ch == '.' ? c.classes : c.ids).push_back(std::move(name));
      } else if (ch == '[') {
        ++i_;
        auto a = attribute();
        if (!a) return std::unexpected(a.error());
        c.attrs.push_back(std::move(*a));
      } else if (ch == ':') {
        return fail("unsupported pseudo-class");
      } else {
        break;
      }
      any = true;
    }
    if (!any) return fail("expected a selector");
    return c;
  }

  // Entered with i_ just past "[" and, on success, left just past "]".
  std::expected<AttrTest, std::string> attribute() {
    AttrTest t;
    skip_space();
    t.name = lowercase_ascii(ident());
    if (t.name.empty()) return fail("expected an attribute name");
    skip_space();
    if (at_end()) return fail("unclosed attribute selector");
    if (s_[i_] == ']') {
      ++i_;
      return t;
    }
    using Op = AttrTest::Op;
    static constexpr std::pair<char, Op> kOps[] = {{'^', Op::Prefix}, {'$', Op::Suffix}, {'*', Op::Contains},
                                                   {'~', Op::Word},   {'|', Op::DashPrefix}};
    if (s_[i_] == '=') {
      t.op = Op::Equals;
      ++i_;
    } else {
      bool found = false;
      for (auto [c, op] : kOps) {
        // Both characters must be there, and the bound is checked before the second is read, so
        // text ending in "^" fails cleanly as an unknown operator.
        if (s_[i_] == c && i_ + 1 < s_.size() && s_[i_ + 1] == '=') {
          t.op = op;
          i_ += 2;
          found = true;
          break;
        }
      }
      if (!found) return fail("unknown attribute operator");
    }
    skip_space();
    if (at_end()) return fail("expected a value");
    if (s_[i_] == '\'' || s_[i_] == '"') {
      const char quote = s_[i_++];
      // The string runs to the next quote of the same kind; a backslash has no special meaning. An
      // empty quoted value is accepted, unlike an empty bare one.
      const std::size_t end = s_.find(quote, i_);
      if (end == std::string_view::npos) return fail("unclosed string");
      t.value = std::string(s_.substr(i_, end - i_));
      i_ = end + 1;
    } else {
      // A bare value takes name characters only, so "[href=a/b]" stops at "/" and fails as
      // unclosed; such values need quotes.
      t.value = ident();
      if (t.value.empty()) return fail("expected a value");
    }
    skip_space();
    if (at_end() || s_[i_] != ']') return fail("unclosed attribute selector");
    ++i_;
    return t;
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

}  // namespace

std::expected<Selector, std::string> Selector::parse(std::string_view text) {
  auto g = Parser(text).group();
  if (!g) return std::unexpected(g.error());
  Selector s;
  // Copies of the selector share this one group, which is never changed after this point.
  s.group_ = std::make_shared<const std::vector<Complex>>(std::move(*g));
  return s;
}

bool Selector::matches(const Element& e) const {
  // The first alternative that fits decides, so an element matching several of them is still
  // selected once.
  for (const auto& c : *group_)
    if (c.matches(e)) return true;
  return false;
}

std::vector<Element> Selector::select(const Element& scope) const {
  std::vector<Element> out;
  const GumboNode* root = scope.node();
  if (!root) return out;
  // Document order, without recursion.
  std::vector<std::pair<const GumboNode*, unsigned>> stack{{root, 0}};
  while (!stack.empty()) {
    // Each entry is a node and the index of its next child. These references end when the stack
    // grows, so the index is advanced before the child is pushed and neither is used after that.
    auto& [node, next] = stack.back();
    const bool parent_kind = node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE ||
                             node->type == GUMBO_NODE_DOCUMENT;
    const GumboVector* kids = !parent_kind                        ? nullptr
                              : node->type == GUMBO_NODE_DOCUMENT ? &node->v.document.children
                                                                  : &node->v.element.children;
    if (!kids || next >= kids->length) {
      stack.pop_back();
      continue;
    }
    const auto* child = static_cast<const GumboNode*>(kids->data[next++]);
    if (child->type == GUMBO_NODE_ELEMENT || child->type == GUMBO_NODE_TEMPLATE) {
      const Element e(child);
      // Tested when first reached, before its own children, which gives document order.
      if (matches(e)) out.push_back(e);
      stack.emplace_back(child, 0);
    }
  }
  return out;
}

Element Selector::select_first(const Element& scope) const {
  // Matching is cheap next to building the list; the pages are small.
  auto all = select(scope);
  // No match gives an empty Element, so callers must test the result before using it.
  return all.empty() ? Element() : all.front();
}

Selector fixed_selector(std::string_view text, const char* what) {
  auto s = Selector::parse(text);
  if (!s) {
    log::error("CATALOG", what);
    std::abort();
  }
  return std::move(*s);
}

const re2::RE2& size_re() {
  // Built on the first call and shared after that. RE2 reports a bad pattern through ok() instead
  // of throwing. For "12.5 mb" the groups hold "12.5" and "mb".
  static const re2::RE2 re(R"((\d+\.?\d*)\s*(kb|mb|gb))");
  if (!re.ok()) {
    log::error("CATALOG", "valid SIZE_RE pattern");
    std::abort();
  }
  return re;
}

}  // namespace calyvane::sources
