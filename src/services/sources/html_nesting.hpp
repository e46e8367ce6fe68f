#pragma once
// How hard a page would be for the HTML5 tree builder, measured in one
// linear pass before it is parsed.
//
// The tree builder looks through its stack of open elements for many of the
// tags it meets, so its time grows with the number of tags times the depth
// they sit at: a page of 60,000 nested elements (360 KB) keeps it busy for
// more than a minute. The pass below follows the page's nesting the way the
// parser builds it: only void elements add no depth ("<div/>" nests like
// "<div>"), an end tag closes only an open element of its name that the
// parser would close (a stray "</b>" or one behind a block is ignored),
// paragraphs, list items and table cells close as their successors open
// them, and the text of comments, scripts, styles and the like is skipped
// the way the tokenizer skips it. Where the parser's choice depends on more
// than the pass keeps (foreign content, misnested formatting), it counts the
// deeper of the two readings. What it does not follow (elements the parser
// makes up itself, such as formatting elements it opens again) is held by
// the parse's own limits of time and memory (html.hpp).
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
