#pragma once
// How hard a page would be for the HTML5 tree builder, measured in one
// linear pass before it is parsed.
//
// The tree builder looks through its stack of open elements for many of the
// tags it meets, so its time grows with the number of tags times the depth
// they sit at: a page of 60,000 nested elements (360 KB) keeps it busy for
// more than a minute, and the tree it leaves is freed by recursion. The pass
// below follows the page's nesting the way this parser (gumbo) builds it,
// keeping its stack of open elements, its list of formatting elements and
// the few states that decide what a tag does:
// - only void elements add no depth ("<div/>" nests like "<div>"), and an
//   end tag closes only what the parser would close (a stray "</b>" or one
//   behind a block is ignored; the end tag of an element the parser has no
//   name for closes the nearest such element, whatever its name);
// - paragraphs, list items, buttons, nobr, links and table parts close as
//   their successors open them; a select takes only options, a frameset
//   only framesets and frames, a template of columns only columns, and the
//   parser drops the rest; outside a table, table parts are dropped;
// - formatting elements closed by a block are opened again before the next
//   text (three alike at most), and misnested ones are moved the way the
//   parser moves them, copies and all;
// - content beside a table goes beside it (not deeper), SVG and MathML
//   elements nest until an HTML tag breaks out of them, and their
//   integration points read HTML again;
// - the text of comments, scripts, styles and the like is skipped the way
//   the tokenizer skips it.
// Where it cannot know the parser's exact choice it takes the deeper one
// (attribute values are compared as written, "<table>" is not taken to
// close a paragraph, what a moved block held keeps its depth). A page whose
// SVG or MathML elements are named like table parts or a select is refused:
// the parser takes them for HTML after a table, select or template closes,
// loses track of its state and on some such pages aborts.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace calyvane::sources {

struct NestingLimits {
  std::size_t max_depth = 512;             // open elements at once
  std::size_t max_tags = 500'000;          // start and end tags in all
  std::uint64_t max_work = 20'000'000;     // each tag counts its depth plus one
};

struct NestingCount {
  std::size_t depth = 0;  // the deepest nesting seen
  std::size_t tags = 0;
  std::uint64_t work = 0;
};

// The count of a page, stopping as soon as a limit is passed; the text of
// the refusal then comes back instead.
struct NestingVerdict {
  NestingCount count;
  std::optional<std::string> refusal;
};
NestingVerdict count_nesting(std::string_view html, const NestingLimits& limits = {});

}  // namespace calyvane::sources
