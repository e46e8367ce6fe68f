#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "services/sources/html.hpp"
#include "services/sources/html_nesting.hpp"
#include "services/sources/selectors.hpp"

namespace calyvane::sources {
namespace {

// One page for every selector form; each element carries an id naming it.
constexpr std::string_view kPage = R"(<!DOCTYPE html><html><body>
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

std::vector<std::string> ids(const std::vector<Element>& els) {
  std::vector<std::string> out;
  for (const auto& e : els) out.emplace_back(e.attr("id").value_or("?"));
  return out;
}

TEST(SelectorTest, MatchesEveryFormTheSourcesUse) {
  const auto doc = HtmlDocument::parse(kPage).value();
  struct Case {
    std::string_view selector;
    std::vector<std::string> expected;
  };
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
    ASSERT_TRUE(s.has_value()) << c.selector << ": " << s.error();
    EXPECT_EQ(ids(s->select(doc.root())), c.expected) << c.selector;
  }
}

TEST(SelectorTest, ScopedQueriesLookOnlyBelowTheScope) {
  const auto doc = HtmlDocument::parse(kPage).value();
  const Element d1 = Selector::parse("#d1")->select_first(doc.root());
  ASSERT_TRUE(d1);
  EXPECT_EQ(ids(Selector::parse("a")->select(d1)), (std::vector<std::string>{"a1", "a2"}));
  // Ancestors outside the scope still count for a descendant combinator.
  EXPECT_EQ(ids(Selector::parse("main a")->select(d1)), (std::vector<std::string>{"a1", "a2"}));
  // The scope itself is not among the results.
  EXPECT_TRUE(Selector::parse("div")->select(d1).empty());
  EXPECT_FALSE(Selector::parse(".nothing")->select_first(d1));
}

TEST(SelectorTest, RefusesWhatItCannotRead) {
  for (std::string_view bad : {"", "a,", "a[", "a[href=']", "a[href^]", "a + b", "a ~ b", "a:hover", ".", "a[href%='x']"}) {
    EXPECT_FALSE(Selector::parse(bad).has_value()) << bad;
  }
}

TEST(HtmlTest, TextAndPiecesAndTrim) {
  const auto doc = HtmlDocument::parse(kPage).value();
  const Element a1 = Selector::parse("#a1")->select_first(doc.root());
  EXPECT_EQ(a1.text(), "Ocean Waves");
  EXPECT_EQ(a1.text_pieces(), (std::vector<std::string>{"Ocean", "Waves"}));
  EXPECT_EQ(trim_text("\u00a0\u3000 Two\u2003 "), "Two");
  EXPECT_EQ(trim_text(" \xff "), "\xff");
  EXPECT_EQ(a1.tag_name(), "a");
  EXPECT_EQ(Selector::parse("#d2")->select_first(doc.root()).tag_name(), "div");
}

TEST(HtmlTest, SerialisesTheTreeBack) {
  const auto doc = HtmlDocument::parse(R"(<main><a class="post x" href="/a?b=1&amp;c=2">A &lt; B</a><br></main>)").value();
  const std::string html = doc.serialize();
  EXPECT_NE(html.find(R"(<main><a class="post x" href="/a?b=1&amp;c=2">A &lt; B</a><br></main>)"), std::string::npos)
      << html;
}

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
      {"in svg, the deeper reading counts", "<svg><path/><path/><style></svg></svg></style>", 4},
  };
  for (const auto& c : cases) {
    const auto v = count_nesting(c.html);
    EXPECT_FALSE(v.refusal.has_value()) << c.name;
    EXPECT_EQ(v.count.depth, c.depth) << c.name;
  }
}

TEST(HtmlNestingTest, PagesPastTheLimitsAreRefusedBeforeTheyAreParsed) {
  struct Case {
    const char* name;
    std::string html;
    std::string refusal;
  };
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
  const std::string page = "<main>" + repeat("<span>a</span>", 100'000);
  HtmlLimits quick;
  quick.max_parse_time = std::chrono::milliseconds(1);
  const auto slow = HtmlDocument::parse(page, quick);
  ASSERT_FALSE(slow.has_value());
  EXPECT_EQ(slow.error(), "the page takes longer than 1 ms to read");
  HtmlLimits small;
  small.max_parse_bytes = 64 * 1024;
  const auto big = HtmlDocument::parse(page, small);
  ASSERT_FALSE(big.has_value());
  EXPECT_EQ(big.error(), "the page needs more than 65536 bytes to read");
  const auto whole = HtmlDocument::parse(page);
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(Selector::parse("span")->select(whole->root()).size(), 100'000u);
}

}  // namespace
}  // namespace calyvane::sources
