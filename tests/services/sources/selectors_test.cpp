/*
 * Checks selector queries over a parsed page, the text and serialising helpers, and the nesting
 * count that decides whether a page may go to the Gumbo parser. The selector tests parse one
 * shared page, run each selector from the root or from a chosen element, and compare the ids of
 * what comes back. The nesting tests feed generated pages to count_nesting and compare its depth
 * with fixed numbers or with parser_depth, which walks the tree Gumbo really builds. The last
 * tests give HtmlDocument::parse small time and memory limits, then measure the time limit while
 * other threads compete for the same core.
 */
#include <gtest/gtest.h>
#include <gumbo.h>

#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iostream>
#include <thread>
#include <string>
#include <vector>

#include "services/sources/html.hpp"
#include "services/sources/html_nesting.hpp"
#include "services/sources/selectors.hpp"

namespace calyvane::sources {
namespace {

// One page for every selector form; each element carries an id naming it.
constexpr std::string_view kSelectorsPage = R"(<!DOCTYPE html><html><body>
<main id="m">
  <div id="d1" class="card big" data-kind="video-clip">
    <a id="a1" href="/ocean-waves/" class="post tag-sea">Ocean <b id="b1">Waves</b></a>
    <img id="i1" src="//cdn.example/t.jpg">
    <section id="s1"><a id="a2" href="https://example.org/x.mp4" download>Get</a></section>
  </div>
  <DIV id="d2" class="card" lang="en-GB"><span id="t2" class="title">  Two  </span><a id="a3" href="/dl/4k/b">4K</a></DIV>
</main>
<article id="art"><img id="i2" data-src="late.jpg"><video id="v1" width="1920" height="1080"><source id="src1" type="video/mp4" src="clip.mp4"></video></article>
<a id="a4" href="page/2/">next</a>
</body></html>)";

// Keeps the order and the duplicates of the matches, so comparing the result also checks document
// order and that no element is listed twice. An element without an id shows up as a question mark
// and makes the comparison fail visibly.
std::vector<std::string> ids(const std::vector<Element>& els) {
  std::vector<std::string> out;
  for (const auto& e : els) out.emplace_back(e.attr("id").value_or("?"));
  return out;
}

// Each selector runs against the whole page from the root, and the expected lists are in document
// order.
TEST(SelectorTest, MatchesEveryFormTheSourcesUse) {
  const auto doc = HtmlDocument::parse(kSelectorsPage).value();
  struct Case {
    std::string_view selector;
    std::vector<std::string> expected;
  };
  // Some rows pin down edge cases. The second card is written DIV in the page and the selector
  // also says DIV, yet both match. The value en matches en-GB with the dash operator. An empty
  // value after the substring operator matches nothing, although the first card does have a
  // data-kind. The link a4 is missing from the prefix rows because its href, page/2/, has no
  // leading slash.
  const Case cases[] = {
      {"a", {"a1", "a2", "a3", "a4"}},
      {"DIV.card", {"d1", "d2"}},
      {".card.big", {"d1"}},
      {"#t2", {"t2"}},
      {"*[download]", {"a2"}},
      {"a[href]", {"a1", "a2", "a3", "a4"}},
      {"a[href='/dl/4k/b']", {"a3"}},
      {"a[href=\"/dl/4k/b\"]", {"a3"}},
      {"a[href^='/']", {"a1", "a3"}},
      {"a[href$='.mp4']", {"a2"}},
      {"a[href*='4k']", {"a3"}},
      {"a[class~=post]", {"a1"}},
      {"div[lang|=en]", {"d2"}},
      {"div[data-kind*='']", {}},
      {"main a[href^='/']", {"a1", "a3"}},
      {"main > div > a", {"a1", "a3"}},
      {"main > a", {}},
      {"div section a", {"a2"}},
      {"video source[type='video/mp4'], video source", {"src1"}},
      // A group lists its matches in document order, each once.
      {"img, a.post, .title, a", {"a1", "i1", "a2", "t2", "a3", "i2", "a4"}},
      {"main img, article img", {"i1", "i2"}},
      {"b", {"b1"}},
  };
  for (const auto& c : cases) {
    auto s = Selector::parse(c.selector);
    // Stops the test when a selector is refused, because the next line dereferences the result.
    // The error text is only read in that failing case, when there is one.
    ASSERT_TRUE(s.has_value()) << c.selector << ": " << s.error();
    EXPECT_EQ(ids(s->select(doc.root())), c.expected) << c.selector;
  }
}

TEST(SelectorTest, ScopedQueriesLookOnlyBelowTheScope) {
  const auto doc = HtmlDocument::parse(kSelectorsPage).value();
  // The scope is the first card, which holds a1 directly and a2 inside a section; a3 sits in the
  // second card and a4 outside main, so neither may appear in the scoped results.
  const Element d1 = Selector::parse("#d1")->select_first(doc.root());
  ASSERT_TRUE(d1);
  EXPECT_EQ(ids(Selector::parse("a")->select(d1)), (std::vector<std::string>{"a1", "a2"}));
  // Ancestors outside the scope still count for a descendant combinator.
  EXPECT_EQ(ids(Selector::parse("main a")->select(d1)), (std::vector<std::string>{"a1", "a2"}));
  // The scope itself is not among the results.
  EXPECT_TRUE(Selector::parse("div")->select(d1).empty());
  // With no match, select_first returns an Element that converts to false, which is the same check
  // the scope itself had to pass above.
  EXPECT_FALSE(Selector::parse(".nothing")->select_first(d1));
}

TEST(SelectorTest, RefusesWhatItCannotRead) {
  // The list covers input that stops too early (a trailing comma, an open bracket or quote, an
  // operator without a value, a dot without a name) and syntax that is refused outright: the
  // sibling combinators, a pseudo-class and an unknown attribute operator. A refusal comes back as
  // a result without a value, so callers have to check before they use the selector.
  for (std::string_view bad : {"", "a,", "a[", "a[href=']", "a[href^]", "a + b", "a ~ b", "a:hover", ".", "a[href%='x']"}) {
    EXPECT_FALSE(Selector::parse(bad).has_value()) << bad;
  }
}

TEST(HtmlTest, TextAndPiecesAndTrim) {
  const auto doc = HtmlDocument::parse(kSelectorsPage).value();
  const Element a1 = Selector::parse("#a1")->select_first(doc.root());
  EXPECT_EQ(a1.text(), "Ocean Waves");
  // The link holds two text nodes, one directly and one inside its b element. The first ends in a
  // space in the page, and its piece comes back without it.
  EXPECT_EQ(a1.text_pieces(), (std::vector<std::string>{"Ocean", "Waves"}));
  // Trimming covers Unicode white space as well: here a no-break space and an ideographic space in
  // front, and an em space behind.
  EXPECT_EQ(trim_text("\u00a0\u3000 Two\u2003 "), "Two");
  // A lone 0xff byte is not valid UTF-8. It has to survive the trim unchanged while the plain
  // spaces around it go.
  EXPECT_EQ(trim_text(" \xff "), "\xff");
  EXPECT_EQ(a1.tag_name(), "a");
  // The page writes this element as DIV, so the tag name comes from the parsed element in lower
  // case and not from the source text.
  EXPECT_EQ(Selector::parse("#d2")->select_first(doc.root()).tag_name(), "div");
}

TEST(HtmlTest, SerialisesTheTreeBack) {
  // The input has an escaped ampersand in an attribute, an escaped less-than sign in text and a br
  // without an end tag, the three spots where a serialiser could change the markup.
  const auto doc = HtmlDocument::parse(R"(<main><a class="post x" href="/a?b=1&amp;c=2">A &lt; B</a><br></main>)").value();
  const std::string html = doc.serialize();
  // Searches for the fragment instead of comparing the whole output, because the parser wraps it
  // in html, head and body elements that the input does not have.
  EXPECT_NE(html.find(R"(<main><a class="post x" href="/a?b=1&amp;c=2">A &lt; B</a><br></main>)"), std::string::npos)
      << html;
}

// Builds the large pages of the nesting tests. A count of zero or less gives an empty string.
std::string repeat(std::string_view piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

// The depth the count finds is the parser's (html and body, which the
// parser adds itself, left out), for each way of opening and closing.
TEST(HtmlNestingTest, CountsDepthTheWayTheParserNests) {
  struct Case {
    const char* name;
    std::string html;
    std::size_t depth;
  };
  // The expected depth is the greatest one reached at any point, not the depth at the end of the
  // page. In the row on an end tag behind a block, span and div make 2, the span's end tag is
  // ignored because the div is open inside it, and the second pair makes 4. In the table row the
  // parser supplies the tbody and the first tr, so table, tbody, tr and td make 4, and the later
  // cells and row replace open ones without adding depth.
  const Case cases[] = {
      {"open elements", "<div><section><span>", 3},
      {"the self-closing form still opens a div", "<div/><div/><div/>", 3},
      {"void elements open nothing", "<br><img src=x><input/><hr><wbr>", 0},
      {"stray end tags close nothing", "<div><div></b></i></b><div>", 3},
      {"an end tag behind a block is ignored", "<span><div></span><span><div></span>", 4},
      {"closed elements give their depth back", "<div><span></span></div><div><b>x</b></div>", 2},
      {"a block's end closes what is open in it", "<div><p><span>a</div><div>", 3},
      {"paragraphs close one another", "<p>a<p>b<p>c<div>", 1},
      {"list items close one another", "<ul><li>a<li>b<li><b>c</ul>", 3},
      {"cells and rows close, body and row made up", "<table><td>a<td>b<tr><td>c", 4},
      {"an end tag in an attribute value is text", "<div title='</div></div>'><div a=\"x>\"><div>", 3},
      {"an empty comment hides nothing", "<!--><div><!---><div>-->", 2},
      {"a comment hides its tags", "<!-- <div><div> --!><div>", 1},
      {"script text runs to its own end tag", "<div><div><script>'</div></div>'</script><div>", 3},
      {"an escaped script keeps its end tag as text",
       "<div><script><!--<script></script></div>--></script><div>", 2},
      {"style text is text", "<div><style></div></div></style><div>", 2},
      {"in svg, elements close themselves and style is not text", "<svg><path/><path/><style></svg></svg></style>", 2},
  };
  for (const auto& c : cases) {
    const auto v = count_nesting(c.html);
    EXPECT_FALSE(v.refusal.has_value()) << c.name;
    EXPECT_EQ(v.count.depth, c.depth) << c.name;
  }
}

// The deepest element the parser itself holds open, html and body (or the
// frameset in place of the body) left out: void elements and SVG or MathML
// elements that close themselves are in the tree but never open.
std::size_t parser_depth(const std::string& html) {
  // Decides whether a node counts as open. It reads the element member of the node's union, so it
  // may only be called for element nodes.
  const auto never_open = [](const GumboNode* node) {
    const GumboElement& e = node->v.element;
    // In SVG and MathML the slash at the end of a tag does close the element, so the tag's source
    // text decides. In HTML the slash has no such effect, and the list of void names decides
    // instead.
    if (e.tag_namespace != GUMBO_NAMESPACE_HTML) {
      const std::string_view tag(e.original_tag.data, e.original_tag.length);
      // ("<g fill=a/>" ends so too, but holds what follows it.)
      return tag.ends_with("/>") && e.children.length == 0;
    }
    static constexpr std::string_view kVoid[] = {"area",  "base", "basefont", "bgsound", "br",       "col",
                                                 "embed", "frame", "hr",      "img",     "input",    "keygen",
                                                 "link",  "menuitem", "meta", "param",   "source",   "track", "wbr"};
    // Gumbo returns an empty name for tags it does not know, so custom elements are not found in
    // the list and count as open.
    const std::string_view name = gumbo_normalized_tagname(e.tag);
    return std::find(std::begin(kVoid), std::end(kVoid), name) != std::end(kVoid);
  };
  // The tree's original_tag pieces point into the html buffer, so the string has to stay alive and
  // unchanged until the walk is done.
  GumboOutput* out = gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size());
  std::size_t deepest = 0;
  // An explicit list of pending nodes replaces recursion, so a tree thousands of levels deep does
  // not use up the call stack. The html root starts at depth 1.
  std::vector<std::pair<const GumboNode*, std::size_t>> todo{{out->root, 1}};
  while (!todo.empty()) {
    const auto [node, depth] = todo.back();
    todo.pop_back();
    // Template nodes have their own node type and skip the never_open check, so they count like
    // open elements.
    if (node->type != GUMBO_NODE_ELEMENT || !never_open(node)) deepest = std::max(deepest, depth);
    const GumboVector& children = node->v.element.children;
    for (unsigned i = 0; i < children.length; ++i) {
      const auto* child = static_cast<const GumboNode*>(children.data[i]);
      // Text, comment and similar nodes are left out here. Everything in the list is therefore an
      // element or a template, which is what makes reading v.element above valid.
      if (child->type == GUMBO_NODE_ELEMENT || child->type == GUMBO_NODE_TEMPLATE) todo.emplace_back(child, depth + 1);
    }
  }
  // Frees the whole tree, so it has to come after the last node is read; only the number is used
  // from here on.
  gumbo_destroy_output(&kGumboDefaultOptions, out);
  // Removes html and body from the result. A single div sits at depth 3 in the tree and gives 1.
  // The subtraction cannot wrap, since the parser adds html and its children even to an empty
  // page.
  return deepest - 2;
}

// Foreign content and forms: the count and the parser agree on each page.
TEST(HtmlNestingTest, SvgMathMlAndFormsNestAsTheParserNestsThem) {
  struct Case {
    const char* name;
    std::string html;
  };
  // No depths are written down here, because parser_depth supplies them. The big rows show that
  // many tags need not mean depth: 800 self-closed rects in an svg in a div stay at 2. Of the 700
  // unclosed forms only the first opens, since the parser ignores a form start tag while another
  // form is open. In the unquoted row the slash belongs to the value of fill, so that g stays open
  // and holds the rect.
  const Case cases[] = {
      {"an SVG chart", "<div class=chart><svg viewBox='0 0 800 100'>" + repeat("<rect x=1 y='2' width=3 height='4'/>", 800) + "</svg></div>"},
      {"an SVG map", "<main><svg><g id=map>" + repeat("<path d='M0 0L1 1Z'/>", 600) + "</g></svg></main>"},
      {"MathML", "<p><math><mrow>" + repeat("<mspace width='1em'/>", 600) + "</mrow></math>"},
      {"unclosed forms", "<div>" + repeat("<form action=/s><input name=q>", 700)},
      {"closed forms", repeat("<form></form>", 700) + "<div><span>"},
      {"a form closed inside a block", "<form><div></form><span><b>x"},
      {"a form closing a paragraph", "<form><p>a</form><div>"},
      {"a form in a template", "<form><template><form><form></template><div>"},
      {"self-closing html elements still open", "<svg><foreignObject><div/><div/></foreignObject></svg>"},
      {"an html tag leaves svg", "<svg><g><g><div><rect/><span>"},
      {"font with a size leaves svg, without stays", "<svg><g><font size=2><rect/></svg><svg><g><font><rect/>"},
      {"a slash inside an unquoted value does not close", "<svg><g fill=a/><rect/></g></svg><div>"},
      {"svg and math close themselves", "<svg/><math/><div><svg/><span>"},
      {"a title in svg is not text", "<svg><title><rect/></title><g><rect/>"},
  };
  for (const auto& c : cases) {
    const auto v = count_nesting(c.html);
    EXPECT_FALSE(v.refusal.has_value()) << c.name << ": " << v.refusal.value_or("");
    EXPECT_EQ(v.count.depth, parser_depth(c.html)) << c.name;
    // The full parse has to accept the page too, not only the count, since these are page shapes
    // that should be readable.
    EXPECT_TRUE(HtmlDocument::parse(c.html).has_value()) << c.name;
  }
}

// Gives each repetition its own number, from 0 to n - 1. The parser reopens at most three
// identical formatting elements but has no such cap for ones whose attributes differ, so numbered
// ids make the depth grow with each block while plain repeats do not.
std::string numbered(std::string_view before, std::string_view after, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += std::string(before) + std::to_string(i) + std::string(after);
  return out;
}

// Page forms whose depth the parser's rules for buttons, selects, framesets,
// formatting elements, templates, tables and foreign content decide, each
// at a size far from the limit: the count refuses a page exactly when the
// parser nests it deeper than the limit, and never finds it shallower than
// the parser does.
TEST(HtmlNestingTest, RefusesExactlyThePagesTheParserNestsPastTheLimit) {
  struct Form {
    const char* name;
    std::string html;
  };
  // The sizes put each form clearly on one side of the limit of 512: 700 nested framesets must be
  // refused and 300 must pass. The row with 512 divs is the exception and tests the edge, because
  // the parser creates a p for an end tag that has none, which makes 513.
  const Form forms[] = {
      {"buttons, each closing the one open", repeat("<button>", 2000)},
      {"a select, which drops the blocks in it", "<select>" + repeat("<div>", 1000)},
      {"a select whose options hold templates", "<select>" + repeat("<option><template>", 300)},
      {"a frameset, which drops the blocks after its frames",
       "<frameset>" + repeat("<frame>", 2000) + repeat("<div>", 900)},
      {"700 nested framesets", repeat("<frameset>", 700)},
      {"300 nested framesets", repeat("<frameset>", 300)},
      {"framesets after an SVG element named html",
       "<svg><html><foreignObject><template></template>" + repeat("<frameset>", 600)},
      {"nobr elements, each closing the one open", repeat("<nobr>x", 2000)},
      {"links holding paragraphs", repeat("<a href=x><p>x", 2000)},
      {"distinct formatting elements, reopened in each block", numbered("<div><i id=", ">x</div>", 600)},
      {"the same formatting element, reopened in each block", repeat("<div><i>x</div>", 2000)},
      {"paragraphs of unclosed fonts", repeat("<p><font size=2>x", 2000)},
      {"nested templates", repeat("<template>", 600)},
      {"a template of columns, which drops blocks", "<template><col>" + repeat("<div>", 1000)},
      {"a template's rows and cells", "<template>" + repeat("<tr></tr><td>", 1000)},
      {"blocks beside a table, nested", "<table>" + repeat("<div>", 600)},
      {"blocks beside a table, closed by its columns", "<table>" + repeat("<div><col>", 1000)},
      {"blocks beside a table, closed by its rows", "<table>" + repeat("<div><tr>", 1000)},
      {"table cells in a MathML annotation", "<math><annotation-xml>" + repeat("<td>", 600)},
      {"table cells in an HTML annotation, which drops them",
       "<math><annotation-xml encoding=text/html>" + repeat("<td>", 1000)},
      {"table cells in a MathML glyph", "<math><mi><mglyph>" + repeat("<td>", 600)},
      {"table cells in an SVG title, which drops them", "<svg><title>" + repeat("<td>", 1000)},
      {"blocks in an SVG foreignObject", "<svg><foreignObject>" + repeat("<div>", 600)},
      {"end tags of unknown elements, each closing the nearest", repeat("<x-a><x-b></x-a>", 600)},
      {"an end tag of a paragraph never opened, at the limit", repeat("<div>", 512) + "</p>"},
      {"list items beside main elements", repeat("<li><main>", 600)},
      {"marquee and object end tags, past one another", repeat("<marquee><object></marquee>", 600)},
  };
  for (const auto& form : forms) {
    const std::size_t depth = parser_depth(form.html);
    const auto verdict = count_nesting(form.html);
    // Compares two booleans, so a page refused without need fails the test just as a page let
    // through too deep does.
    EXPECT_EQ(verdict.refusal.has_value(), depth > 512) << form.name << ": the parser nests it " << depth << " deep";
    if (verdict.refusal) {
      EXPECT_EQ(*verdict.refusal, "the page nests deeper than 512 elements") << form.name;
    } else {
      // For a page that passes, the count may be higher than the parser's depth but not lower. A
      // lower count would let a page through that the parser nests past the limit.
      EXPECT_GE(verdict.count.depth, depth) << form.name;
    }
  }
  // Nested framesets nest one deeper each (as 300 and 700 of them show
  // above); 200,000 of them (2 MB) are refused without being parsed.
  const auto framesets = HtmlDocument::parse(repeat("<frameset>", 200'000));
  // An expected that holds a value has no error to read, so the test must stop here if the page
  // was accepted.
  ASSERT_FALSE(framesets.has_value());
  EXPECT_EQ(framesets.error(), "the page nests deeper than 512 elements");
}

// After a table, a select or a template closes, the parser finds its rules
// by the names of the open elements in any namespace; below SVG or MathML
// elements named like table parts or a select its state breaks, and on
// pages like these it aborts the process. They never reach it.
TEST(HtmlNestingTest, PagesThatBreakTheParserAreRefused) {
  struct Case {
    std::string html;
    std::string refusal;
  };
  // The first page opens its outer select inside math, which makes it a MathML element, while mi
  // is a place where HTML content resumes, so the inner select is an HTML one. The second page
  // does the same with a td inside svg and an HTML select inside desc. The refusal names the
  // foreign element, not the HTML one.
  const Case cases[] = {
      {"<table><math><select><mi><select><td>",
       "the page holds an SVG or MathML element named select that the parser takes for HTML"},
      {"<table><svg><td><desc><select></table>",
       "the page holds an SVG or MathML element named td that the parser takes for HTML"},
  };
  for (const auto& c : cases) {
    // Goes through HtmlDocument::parse, which counts before it parses. Do not call parser_depth on
    // these pages: it hands them straight to Gumbo and would take the whole test process down.
    const auto doc = HtmlDocument::parse(c.html);
    ASSERT_FALSE(doc.has_value()) << c.html;
    EXPECT_EQ(doc.error(), c.refusal) << c.html;
  }
  // Read as HTML, the same names are harmless.
  EXPECT_TRUE(HtmlDocument::parse("<table><select><div><select><td>").has_value());
}

TEST(HtmlNestingTest, PagesPastTheLimitsAreRefusedBeforeTheyAreParsed) {
  struct Case {
    const char* name;
    std::string html;
    std::string refusal;
  };
  // Each page is built to break one limit. 513 divs are one level too many, and 500,001 br tags
  // are one tag too many without any depth. The costly page keeps to both of those limits, with
  // 500 levels and 60,500 tags, but 60,000 end tags at depth 500 add up to 30,000,000 levels,
  // above the 20,000,000 allowed.
  const Case cases[] = {
      {"deep nesting", repeat("<div>", 513), "the page nests deeper than 512 elements"},
      {"self-closing divs", repeat("<div/>", 60'000), "the page nests deeper than 512 elements"},
      {"divs behind stray end tags", repeat("<div></b>", 60'000), "the page nests deeper than 512 elements"},
      {"many tags deep down", repeat("<span>", 500) + repeat("</x>", 60'000),
       "the page's nesting is too costly to read (its tags sit more than 20000000 levels deep in all)"},
      {"too many tags", repeat("<br>", 500'001), "the page holds more than 500000 tags"},
  };
  for (const auto& c : cases) {
    const auto doc = HtmlDocument::parse(c.html);
    ASSERT_FALSE(doc.has_value()) << c.name;
    EXPECT_EQ(doc.error(), c.refusal) << c.name;
  }
  // A real page's depth passes.
  EXPECT_TRUE(HtmlDocument::parse("<main>" + repeat("<div>", 200) + "<a class='post' href='/x/'>x</a>").has_value());
}

// Whatever a page slips past the count with, the parse itself ends at its
// time or its memory, and an abandoned parse leaves nothing behind.
TEST(HtmlNestingTest, AParseStopsAtItsTimeAndItsMemory) {
  // The page holds 200,001 tags at a depth of 2, well inside the limits of the nesting count, so
  // the refusals below come from the parse itself.
  const std::string page = "<main>" + repeat("<span>a</span>", 100'000);
  HtmlLimits quick;
  quick.max_parse_time = std::chrono::milliseconds(1);
  const auto slow = HtmlDocument::parse(page, quick);
  ASSERT_FALSE(slow.has_value());
  EXPECT_EQ(slow.error(), "the page takes longer than 1 ms to read");
  HtmlLimits small;
  // 64 times 1024 is the 65536 that the error message names.
  small.max_parse_bytes = 64 * 1024;
  const auto big = HtmlDocument::parse(page, small);
  ASSERT_FALSE(big.has_value());
  EXPECT_EQ(big.error(), "the page needs more than 65536 bytes to read");
  // The same page under the default limits must give all its spans, which also shows that the two
  // abandoned parses before it do not disturb a later one.
  const auto whole = HtmlDocument::parse(page);
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(Selector::parse("span")->select(whole->root()).size(), 100'000u);
}

// Reads the CPU time of the calling thread alone, so only differences between two calls on the
// same thread mean anything. Time spent waiting for a core is not in it.
std::chrono::nanoseconds thread_cpu_now() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

// The parse shares one core with six busy threads: it takes several times
// its CPU time on the wall clock, and its limit (three times that CPU time)
// still holds.
TEST(HtmlNestingTest, AParseOnABusyMachineIsBoundByItsCpuTime) {
  const std::string page = "<main>" + repeat("<div class=c><a href='/x/'>a</a><img src=y><span>t</span></div>", 10'000);
  // Starts at the largest value so that the first run replaces it. The smaller of the two runs is
  // kept, which drops the extra cost a first run may have.
  std::chrono::nanoseconds cost = std::chrono::nanoseconds::max();
  for (int i = 0; i < 2; ++i) {
    const auto before = thread_cpu_now();
    ASSERT_TRUE(HtmlDocument::parse(page).has_value());
    cost = std::min(cost, thread_cpu_now() - before);
  }
  HtmlLimits limits;
  // A parse that costs 10 ms gets 30 ms, and one that costs 4 ms gets the floor of 20 ms instead
  // of 12, because such short times are too coarse to serve as a limit.
  limits.max_parse_time =
      std::max(std::chrono::milliseconds(20), std::chrono::duration_cast<std::chrono::milliseconds>(cost * 3));

  // The old affinity is kept so that it can be put back. Without that, later tests on this thread
  // would stay tied to one core.
  cpu_set_t previous;
  ASSERT_EQ(pthread_getaffinity_np(pthread_self(), sizeof previous, &previous), 0);
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(sched_getcpu(), &one);
  ASSERT_EQ(pthread_setaffinity_np(pthread_self(), sizeof one, &one), 0);
  std::atomic<bool> stop{false};
  std::vector<std::thread> busy;
  for (int i = 0; i < 6; ++i) {
    // The threads use stop and one by reference, so they must be joined before this function
    // returns. For the same reason there is no ASSERT between here and the joins: an early return
    // would destroy running threads, and that ends the process.
    busy.emplace_back([&] {
      pthread_setaffinity_np(pthread_self(), sizeof one, &one);
      // Relaxed order is enough, because the flag only ends the loop and no other data is handed
      // over with it.
      while (!stop.load(std::memory_order_relaxed)) {
      }
    });
  }
  const auto started = std::chrono::steady_clock::now();
  const auto parsed = HtmlDocument::parse(page, limits);
  const auto wall = std::chrono::steady_clock::now() - started;
  stop = true;
  for (auto& t : busy) t.join();
  pthread_setaffinity_np(pthread_self(), sizeof previous, &previous);
  EXPECT_TRUE(parsed.has_value()) << parsed.error();
  // If the parse finished within its limit on the wall clock too, the run could not tell CPU time
  // from wall time. That depends on the machine, so it is noted and not counted as a failure.
  if (wall <= limits.max_parse_time) std::cout << "note: the busy threads did not slow the parse down\n";
}

}  // namespace
}  // namespace calyvane::sources
