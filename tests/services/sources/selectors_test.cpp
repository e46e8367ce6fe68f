#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/sources/html.hpp"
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
  const auto doc = HtmlDocument::parse(kPage);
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
  const auto doc = HtmlDocument::parse(kPage);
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
  const auto doc = HtmlDocument::parse(kPage);
  const Element a1 = Selector::parse("#a1")->select_first(doc.root());
  EXPECT_EQ(a1.text(), "Ocean Waves");
  EXPECT_EQ(a1.text_pieces(), (std::vector<std::string>{"Ocean", "Waves"}));
  EXPECT_EQ(trim_text("\u00a0\u3000 Two\u2003 "), "Two");
  EXPECT_EQ(trim_text(" \xff "), "\xff");
  EXPECT_EQ(a1.tag_name(), "a");
  EXPECT_EQ(Selector::parse("#d2")->select_first(doc.root()).tag_name(), "div");
}

TEST(HtmlTest, SerialisesTheTreeBack) {
  const auto doc = HtmlDocument::parse(R"(<main><a class="post x" href="/a?b=1&amp;c=2">A &lt; B</a><br></main>)");
  const std::string html = doc.serialize();
  EXPECT_NE(html.find(R"(<main><a class="post x" href="/a?b=1&amp;c=2">A &lt; B</a><br></main>)"), std::string::npos)
      << html;
}

TEST(HtmlTest, DeepNestingIsCutInsteadOfStallingTheParser) {
  // Deeper than any real page: the tree builder would take minutes over it.
  std::string deep;
  for (int i = 0; i < 200000; ++i) deep += "<div>";
  deep += "<a class='post' href='/x/'>never reached</a>";
  const auto doc = HtmlDocument::parse("<main><a id='early' href='/e/'>e</a>" + deep);
  EXPECT_TRUE(Selector::parse("#early")->select_first(doc.root()));
  EXPECT_TRUE(Selector::parse("a.post")->select(doc.root()).empty());
  EXPECT_FALSE(doc.serialize().empty());
}

}  // namespace
}  // namespace calyvane::sources
