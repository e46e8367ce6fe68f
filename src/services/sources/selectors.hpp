#pragma once
// A small CSS selector engine over the HTML tree, for the selector forms the
// catalog sources use: type and universal selectors, classes, ids, attribute
// presence and the operators = ^= $= *= ~= |=, the descendant and child
// combinators, and groups ("a, b") whose matches come in document order.
// Type and attribute names compare without case, values and classes with it.
//
// Also the patterns shared by the sources.
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <re2/re2.h>

#include "services/sources/html.hpp"

namespace calyvane::sources {

class Selector {
 public:
  // Fails with a description of what could not be read.
  static std::expected<Selector, std::string> parse(std::string_view text);

  // Whether the element matches (its ancestors may lie anywhere in the tree).
  bool matches(const Element& e) const;
  // Every element below `scope` (not the scope itself) that matches, in
  // document order, each once.
  std::vector<Element> select(const Element& scope) const;
  // The first of them.
  Element select_first(const Element& scope) const;

  struct Compound;
  struct Complex;

 private:
  std::shared_ptr<const std::vector<Complex>> group_;
};

// Builds a selector that is a fixed text of the program; a failure is a
// programming error that stops the program with `what`.
Selector fixed_selector(std::string_view text, const char* what);

// "(\d+\.?\d*)\s*(kb|mb|gb)": a file size with its unit, read from lower-cased
// text.
const re2::RE2& size_re();

}  // namespace calyvane::sources
