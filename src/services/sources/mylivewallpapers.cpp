/*
 * Turns the HTML of a live-wallpaper site into catalog records. Search and details build an
 * address, get the text through fetch_source_page() and pass it to parse functions that need no
 * network. Ids found by a search have their outer slashes removed, and get_details() puts them
 * back to form the page address. The parsers share a cache of selectors guarded by a mutex. Header
 * lookup is separate: it checks the address before sending anything and gives an empty map on
 * every path.
 */
#include "services/sources/mylivewallpapers.hpp"

#include <algorithm>
#include <cctype>

#include <re2/re2.h>

#include "logging/log.hpp"
#include "services/http/page_request.hpp"
#include "services/http/public_url.hpp"
#include "services/sources/html.hpp"
#include "services/sources/selectors.hpp"

namespace calyvane::sources {

namespace {

constexpr std::string_view kMylivewallpapersLog = "calyvane_lib::services::sources::mylivewallpapers";
// The same text as MyLiveWallpapersSource::id(); records carry it in their source field, so the
// two must stay equal.
constexpr std::string_view kMylivewallpapersSourceId = "mylivewallpapers";

// Puts the source in front of the given fields, so the log entries made here can be told apart
// from those of other sources.
log::Fields mylivewallpapers_fields(log::Fields f = {}) {
  f.insert(f.begin(), log::Field("source", kMylivewallpapersSourceId));
  return f;
}

// Used for comparisons only; the addresses stored in records keep their own case, since paths may
// depend on it.
std::string mylivewallpapers_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Gives the parsed selector for a text, building it on first use. The lock covers both lookup and
// insertion, but the caller uses the result after it is released, so entries must never be erased
// or replaced.
const Selector& sel(std::string_view text) {
  // Every selector here is a fixed text; each is built once and kept.
  static std::mutex mu;
  // Map nodes don't move when others are added, which keeps returned references valid. std::less<>
  // allows a lookup by string_view without building a string first.
  static std::map<std::string, Selector, std::less<>> cache;
  std::lock_guard lock(mu);
  auto it = cache.find(text);
  if (it == cache.end()) it = cache.emplace(std::string(text), fixed_selector(text, "valid selector")).first;
  return it->second;
}

// Captures what stands between the brackets of a CSS background image. The capture runs up to the
// closing bracket and so takes in trailing spaces, which the caller trims: "url( a.jpg )" captures
// "a.jpg ".
const re2::RE2& thumb_re() {
  static const re2::RE2 re(R"(background-image:\s*url\(\s*([^)]+)\s*\))");
  return re;
}

// Tested from the highest quality down, so a card in several categories gets the best one:
// "category-full-hd category-4k" gives "4K". Without a known category there is no resolution.
std::optional<std::string> resolution_from_classes(std::string_view cls) {
  if (cls.find("category-4k") != std::string_view::npos) return "4K";
  if (cls.find("category-qhd") != std::string_view::npos) return "QHD";
  if (cls.find("category-full-hd") != std::string_view::npos) return "1080p";
  if (cls.find("category-hd-1280") != std::string_view::npos) return "720p";
  return std::nullopt;
}

// Removes slashes at both ends only: "/blue-lake/" gives "blue-lake", "/a/b/" gives "a/b", and a
// text of nothing but slashes gives an empty one.
std::string strip_slashes(std::string_view s) {
  while (!s.empty() && s.front() == '/') s.remove_prefix(1);
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return std::string(s);
}

// Keeps the order of first appearance and compares exact text. Empty texts are dropped here, so
// callers can pass trimmed text straight in.
void append_unique(std::vector<std::string>& list, std::string text) {
  if (text.empty() || std::find(list.begin(), list.end(), text) != list.end()) return;
  list.push_back(std::move(text));
}

}  // namespace

// Walks the text word by word, splitting at any whitespace. "post tag-sea category-4k tag-tag-sky"
// gives "sea" and "sky", as a repeated prefix is removed completely. Order is kept, and so are
// repeated words.
std::vector<std::string> collect_tag_classes(std::string_view class_text) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < class_text.size()) {
    while (i < class_text.size() && std::isspace(static_cast<unsigned char>(class_text[i]))) ++i;
    std::size_t j = i;
    while (j < class_text.size() && !std::isspace(static_cast<unsigned char>(class_text[j]))) ++j;
    std::string_view word = class_text.substr(i, j - i);
    i = j;
    // Whitespace at the end of the text leaves an empty word, which this test drops as well.
    if (word.size() < 4 || !word.starts_with("tag-")) continue;
    while (word.starts_with("tag-")) word.remove_prefix(4);
    out.emplace_back(word);
  }
  return out;
}

// Each card must have a link, a title and an id, or it is skipped. If no card remains, query_empty
// decides the meaning: a search for some words may find nothing, but the plain listing should hold
// cards, so there it is an error.
SourceResult<SourcePage> parse_mylivewallpapers_search(std::string_view html, std::string_view origin,
                                                       bool query_empty, std::uint32_t page) {
  const auto doc = HtmlDocument::parse(html);
  if (!doc) return std::unexpected(SourceError::parse(doc.error()));
  const Element root = doc->root();
  SourcePage out;
  for (const Element& card : sel("a.post").select(root)) {
    const auto href = card.attr("href");
    if (!href || href->empty()) continue;
    const Element title_el = sel("h2.archive-post-title").select_first(card);
    if (!title_el) continue;
    std::string title = trim_text(title_el.text());
    if (title.empty()) continue;
    // Makes an id from an absolute or a relative link: the origin followed by "/blue-lake/" gives
    // "blue-lake". The test for an empty origin is needed because every text starts with an empty
    // prefix and the loop would never end.
    std::string_view rest = *href;
    while (!origin.empty() && rest.starts_with(origin)) rest.remove_prefix(origin.size());
    std::string id = strip_slashes(rest);
    // A link to the site's front page has nothing left after the cut and names no wallpaper.
    if (id.empty()) continue;
    std::string thumbnail;
    // The card's picture is a background in its style attribute, not an img element. If the
    // pattern doesn't match, the thumbnail stays empty and the card is kept.
    if (const auto style = card.attr("style")) {
      std::string captured;
      if (re2::RE2::PartialMatch(*style, thumb_re(), &captured)) thumbnail = trim_text(captured);
    }
    // The class text carries both the quality and the tags, so the two are read from it by
    // separate helpers.
    const auto cls = card.attr("class");
    CatalogWallpaper item;
    item.id = std::move(id);
    item.source = std::string(kMylivewallpapersSourceId);
    item.title = std::move(title);
    item.thumbnail = std::move(thumbnail);
    item.resolution = cls ? resolution_from_classes(*cls) : std::nullopt;
    item.tags = cls ? collect_tag_classes(*cls) : std::vector<std::string>{};
    item.page_url = std::string(*href);
    out.items.push_back(std::move(item));
  }
  if (!out.items.empty()) {
    log::debug(kMylivewallpapersLog, "Successfully parsed results with 2026 structure", mylivewallpapers_fields({{"count", out.items.size()}}));
  } else if (!query_empty) {
    // Not a failure: the function goes on and returns a page with no items.
    log::debug(kMylivewallpapersLog, "Search page holds no wallpaper cards - 0 results", mylivewallpapers_fields());
  } else {
    // The document is written out as text only on this failing path, to log its length and whether
    // the expected markup is there at all. That helps to tell a changed layout from a different
    // kind of page.
    const std::string serialised = doc->serialize();
    log::debug(kMylivewallpapersLog, "No items found with primary selectors",
               mylivewallpapers_fields({{"html_len", serialised.size()},
                            {"has_main", serialised.find("<main") != std::string::npos},
                            {"has_post", serialised.find("class=\"post") != std::string::npos}}));
    return std::unexpected(SourceError::all_selectors_failed(std::string(kMylivewallpapersSourceId)));
  }
  // The same path form that search() requests, so page 2 looks for a link to "/page/3/". The sum
  // is made in 64 bits so that the text can't wrap round to page 0.
  const std::string target = "/page/" + std::to_string(static_cast<std::uint64_t>(page) + 1) + "/";
  for (const Element& a : sel("a[href]").select(root)) {
    if (pager_path(a.attr("href").value_or(""), origin) == target) {
      out.next_page = page + 1;
      break;
    }
  }
  return out;
}

// Builds the record from independent lookups. Title, thumbnail, preview and tags may be missing,
// but without a download address the whole call fails.
SourceResult<WallpaperDetails> parse_mylivewallpapers_details(std::string_view html, std::string_view origin,
                                                              std::string_view id, std::string page_url) {
  const auto doc = HtmlDocument::parse(html);
  if (!doc) return std::unexpected(SourceError::parse(doc.error()));
  const Element root = doc->root();
  WallpaperDetails d;
  d.id = std::string(id);
  d.source = std::string(kMylivewallpapersSourceId);
  d.page_url = std::move(page_url);
  if (const Element t = sel("h1.post-title, h1.entry-title, .entry-title").select_first(root)) d.title = trim_text(t.text());
  // Takes src, then data-src, then an empty text.
  if (const Element img = sel(".entry-content img, .post-thumbnail img").select_first(root))
    d.thumbnail = std::string(img.attr("src").value_or(img.attr("data-src").value_or("")));

  // The download link: a desktop or 4K download button first, then the
  // page's video, then any download-looking link.
  std::optional<std::string> chosen;
  // The first button that names neither desktop nor 4K. It is remembered while the scan goes on,
  // as a better button may follow, and used only if none does.
  std::optional<std::string> fallback;
  for (const Element& a : sel("a.wpdm-download-link").select(root)) {
    // The address is in this attribute rather than in href; a button without it can't be used and
    // is passed over.
    const auto url = a.attr("data-downloadurl");
    if (!url) continue;
    const std::string text = mylivewallpapers_lower(a.text());
    const std::string lurl = mylivewallpapers_lower(*url);
    // Either the label or the address may name the wanted variant. Both were lowercased above, so
    // "4K" and "Desktop" match too.
    if (text.find("desktop") != std::string::npos || text.find("4k") != std::string::npos ||
        lurl.find("desktop") != std::string::npos || lurl.find("4k") != std::string::npos) {
      chosen = std::string(*url);
      break;
    }
    if (!fallback) fallback = std::string(*url);
  }
  if (chosen || fallback) {
    d.download_url = chosen ? *chosen : *fallback;
    log::debug(kMylivewallpapersLog, "Found WPDM download URL", mylivewallpapers_fields({{"url", d.download_url}}));
  } else if (const auto src = sel("video source[type='video/mp4'], video source").select_first(root).attr("src")) {
    d.download_url = std::string(*src);
    log::debug(kMylivewallpapersLog, "Found video source URL (preview)", mylivewallpapers_fields({{"url", d.download_url}}));
  } else if (const auto b = sel("a.download-btn, a[download], a[href$='.mp4']").select_first(root).attr("href")) {
    d.download_url = std::string(*b);
  } else if (const auto m = sel("a[href*='.mp4']").select_first(root).attr("href")) {
    // Matches ".mp4" anywhere in the address, which finds links such as "clip.mp4?v=1" that the
    // test for an ending above misses.
    d.download_url = std::string(*m);
  } else {
    return std::unexpected(SourceError::element_not_found("wpdm-download-link or video source"));
  }

  // The preview is looked for whatever download was chosen, so a record can have both addresses.
  // The first mp4 or webm wins and is resolved against the origin; with no match, video_url stays
  // unset.
  for (const Element& s : sel("source[src], video[src]").select(root)) {
    const std::string src(s.attr("src").value_or(""));
    const std::string l = mylivewallpapers_lower(src);
    if (l.find(".mp4") == std::string::npos && l.find(".webm") == std::string::npos) continue;
    d.video_url = resolve_url(origin, src);
    log::debug(kMylivewallpapersLog, "Extracted preview video URL", mylivewallpapers_fields({{"url", *d.video_url}}));
    break;
  }

  const Element video = sel("video").select_first(root);
  const auto w = video.attr("width");
  const auto h = video.attr("height");
  // Both attributes are needed, since one alone gives no size: 1920 and 1080 become "1920x1080".
  // Otherwise a resolution text in the page is used, and "Unknown" if that is missing or empty.
  if (w && h) {
    d.resolution = std::string(*w) + "x" + std::string(*h);
  } else {
    const Element r = sel(".resolution, .video-resolution").select_first(root);
    std::string text = r ? trim_text(r.text()) : std::string();
    d.resolution = text.empty() ? "Unknown" : std::move(text);
  }

  // Categories go in before tags and share one list, so a word that is both appears once, in its
  // place among the categories.
  for (const Element& c : sel(".cat-links a, .entry-categories a, .post-categories a").select(root))
    append_unique(d.tags, trim_text(c.text()));
  for (const Element& t : sel(".tag-links a, .entry-tags a, .post-tags a").select(root))
    append_unique(d.tags, trim_text(t.text()));
  return d;
}

// Sends one request without retrying. Transport errors, refused statuses and body errors all come
// back as a SourceError, so callers have a single result to test.
SourceResult<std::string> MyLiveWallpapersSource::fetch_source_page(std::string_view url, std::stop_token stop) const {
  http::Request req;
  req.url = std::string(url);
  // The limit for text pages has to be set on the request before it is sent.
  req.max_body_bytes = http::MAX_TEXT_BODY_BYTES;
  req.stop = stop;
  auto response = config_.client.send(std::move(req));
  if (!response) return std::unexpected(http::map_request_error(response.error()));
  // The site may answer with an anti-bot challenge page instead. Passing it
  // would mean running the site's script, which this program never does:
  // such a page fails like any other status below.
  const int status = response->status();
  if (auto ok = http::check_http_status(static_cast<std::uint16_t>(status)); !ok) return std::unexpected(ok.error());
  return http::read_body_text(std::move(*response));
}

SourceResult<SourcePage> MyLiveWallpapersSource::search(std::string_view query, std::optional<std::uint32_t> page,
                                                        std::stop_token stop) const {
  // No page means page 1, which lives at "/" and not at "/page/1/"; later pages use "/page/N/".
  // The query is encoded because it becomes part of the address.
  const std::uint32_t n = page.value_or(1);
  std::string url = config_.origin;
  if (n == 1) url += "/";
  else url += "/page/" + std::to_string(n) + "/";
  if (!query.empty()) url += "?s=" + encode_query(query);
  log::debug(kMylivewallpapersLog, "Searching", mylivewallpapers_fields({{"url", url}}));
  auto body = fetch_source_page(url, stop);
  if (!body) return std::unexpected(body.error());
  // Passes on whether the query was empty, which decides if a page without cards is an error or
  // just no result.
  return parse_mylivewallpapers_search(*body, config_.origin, query.empty(), n);
}

SourceResult<WallpaperDetails> MyLiveWallpapersSource::get_details(std::string_view id, std::stop_token stop) const {
  // Adds the slashes that the search removed from the id: "blue-lake" becomes "/blue-lake/" after
  // the origin. The finished address is also moved into the record as its page_url once the
  // request is done.
  std::string url = config_.origin + "/" + std::string(id) + "/";
  log::debug(kMylivewallpapersLog, "Getting details", mylivewallpapers_fields({{"url", url}}));
  auto body = fetch_source_page(url, stop);
  if (!body) return std::unexpected(body.error());
  return parse_mylivewallpapers_details(*body, config_.origin, id, std::move(url));
}

// Uses the same path as a real search, so a refused status or an unreadable body counts as
// unhealthy, not only a failed connection.
bool MyLiveWallpapersSource::health_check(std::stop_token stop) const {
  return fetch_source_page(config_.origin + "/", stop).has_value();
}

// Gives an empty map whether the address is refused, the request fails or it succeeds; only the
// log tells these cases apart.
std::map<std::string, std::string> MyLiveWallpapersSource::download_headers(std::string_view url,
                                                                            std::stop_token stop) const {
  const auto parsed = http::parse_url(url);
  // The address comes from the caller, so it must pass this check before any request is made. An
  // address that can't be parsed fails first and is never dereferenced. A configured policy is
  // applied if there is one; otherwise the check runs without it.
  const bool allowed = parsed && (config_.policy ? http::is_public_http_url(*parsed, *config_.policy)
                                                 : http::is_public_http_url(*parsed));
  if (!allowed) {
    log::warn(kMylivewallpapersLog, "Refusing download-header request to non-public/invalid host", mylivewallpapers_fields());
    return {};
  }
  http::Request req;
  req.url = std::string(url);
  req.stop = stop;
  auto response = config_.client.send(std::move(req));
  if (!response) {
    log::warn(kMylivewallpapersLog, "Failed to get download headers", mylivewallpapers_fields({{"error", response.error().text}}));
    return {};
  }
  // Only a passed anti-bot challenge would give a cookie to hand on, and
  // challenges are never answered (see fetch_source_page). The response is
  // dropped unread.
  return {};
}

SourceInfo MyLiveWallpapersSource::info() const {
  return {id(), name(), base_url(), "High-quality live wallpapers in MP4 format", true};
}

}  // namespace calyvane::sources
