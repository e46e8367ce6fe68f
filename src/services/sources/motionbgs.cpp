/*
 * Turns the HTML of an animated-wallpaper site into catalog records. The MotionBgsSource methods
 * build an address from the configured origin, send the request and check the status, then hand
 * the body text to the parse functions, which do no network work. A search tries one reading of
 * the page and goes on to other card layouts while it has no items; a details page must yield a
 * download address or the call fails. Errors come back as values in SourceResult. Selectors and
 * the resolution pattern needed for many elements are built once in shared() and then only read.
 */
#include "services/sources/motionbgs.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <mutex>

#include <re2/re2.h>

#include "logging/log.hpp"
#include "services/http/page_request.hpp"
#include "services/sources/html.hpp"
#include "services/sources/selectors.hpp"

namespace calyvane::sources {

namespace {

constexpr std::string_view kMotionbgsLog = "calyvane_lib::services::sources::motionbgs";
// The same text as MotionBgsSource::id(); records carry it in their source field, so the two must
// stay equal.
constexpr std::string_view kMotionbgsSourceId = "motionbgs";

// Takes the fields by value and puts the source first, so log entries made through it start with
// the same field whatever else they hold.
log::Fields motionbgs_fields(log::Fields f = {}) {
  f.insert(f.begin(), log::Field("source", kMotionbgsSourceId));
  return f;
}

// Parsed selectors and the compiled pattern, kept together because they are applied inside loops
// over cards and links, where building them again each time would be wasted work.
struct Shared {
  Selector thumb = fixed_selector("figure img, img", "valid thumb selector");
  Selector duration = fixed_selector(".duration, .video-duration, .time", "valid duration selector");
  Selector resolution = fixed_selector(".resolution, .quality, .video-quality", "valid resolution selector");
  Selector anchor = fixed_selector("a[href]", "valid anchor selector");
  // Accepts x, X or the multiplication sign, with optional spaces around it. The two captured
  // numbers let the details parser write the size in one form: "1920 × 1080" becomes "1920x1080".
  re2::RE2 resolution_re{"(\\d{3,4})\\s*[xX\u00d7]\\s*(\\d{3,4})"};
};

// The local static is built on the first call, and the language makes that happen once even when
// several threads arrive together. The reference stays valid until the program ends.
const Shared& shared() {
  static const Shared s;
  // RE2 reports a bad pattern through ok() instead of throwing, so it is tested here once. The
  // pattern is fixed text, so a failure is a programming error and stops the program.
  static const bool checked = [] {
    if (!s.resolution_re.ok()) {
      log::error(kMotionbgsLog, "valid resolution regex");
      std::abort();
    }
    return true;
  }();
  (void)checked;
  return s;
}

// One card layout as CSS selectors: item finds the cards in the page, and the other three are
// looked up inside each card.
struct Fallback {
  std::string_view item, title, thumb, link;
};
// Order matters, because the search takes the first layout that gives items. The last entry has
// the broadest selectors and would match unrelated markup if it were tried earlier.
constexpr Fallback kFallbacks[] = {
    {".video-item", ".video-title", ".video-thumb img", "a.video-link"},
    {".wallpaper-item", ".wallpaper-title", ".wallpaper-thumb img", "a.wallpaper-link"},
    {".item", ".title", "img", "a"},
};

// Parts of addresses that mark a link as something other than a wallpaper page. They are looked
// for anywhere in the href, so a match in the middle also rules the link out.
constexpr std::string_view kLinkFilters[] = {"/page/", "/tag:", "/dl/", "/mobile/", "/4k/", "/gifs/"};

std::string motionbgs_lower(std::string_view s) {
  std::string out(s);
  // std::tolower is undefined for negative values other than EOF, so the bytes of UTF-8 text must
  // pass through unsigned char first.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Succeeds only if the whole text is a number: "30" gives 30, while "30s", " 30" and an empty text
// give nothing. Callers therefore need no check of their own for leftovers.
std::optional<double> read_number(std::string_view s) {
  double v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// Reads a page where each wallpaper is a single link holding its image and texts. Links that don't
// look like wallpaper pages are skipped without an error, so an empty result tells the caller to
// try another layout.
std::vector<CatalogWallpaper> current_layout(const Element& root, const Selector& links, std::string_view origin) {
  std::vector<CatalogWallpaper> items;
  for (const Element& a : links.select(root)) {
    const auto href_attr = a.attr("href");
    if (!href_attr) continue;
    const std::string_view href = *href_attr;
    if (std::any_of(std::begin(kLinkFilters), std::end(kLinkFilters),
                    [&](std::string_view f) { return href.find(f) != std::string_view::npos; }))
      continue;
    // Only paths on the site itself are wanted, since the origin is put in front of the href
    // below. Anything under three characters, such as "/", is too short to name a wallpaper.
    if (href.starts_with("http") || href.size() < 3) continue;
    std::string_view slug = href;
    while (!slug.empty() && slug.front() == '/') slug.remove_prefix(1);
    while (!slug.empty() && slug.back() == '/') slug.remove_suffix(1);
    // A wallpaper path has one segment, which becomes the id: "/blue-lake/" gives "blue-lake".
    // "/a/b" is dropped for its inner slash, and "/12/" because an all-digit segment is a pager
    // link.
    if (slug.empty() || slug.find('/') != std::string_view::npos ||
        std::all_of(slug.begin(), slug.end(), [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    std::string thumbnail;
    if (const Element img = shared().thumb.select_first(a)) {
      // data-src is read only when src is absent; a src that is present but empty still wins.
      if (const auto v = img.attr("src").has_value() ? img.attr("src") : img.attr("data-src"))
        thumbnail = resolve_url(origin, *v);
    }
    // The link's separate texts are told apart by position: the first is the title, the second, if
    // there is one, the resolution. A link with no text has no title and is skipped.
    auto pieces = a.text_pieces();
    if (pieces.empty()) continue;
    CatalogWallpaper item;
    item.id = std::string(slug);
    item.source = std::string(kMotionbgsSourceId);
    item.title = pieces[0];
    item.thumbnail = std::move(thumbnail);
    if (pieces.size() > 1) item.resolution = pieces[1];
    item.page_url = std::string(origin) + std::string(href);
    items.push_back(std::move(item));
  }
  return items;
}

// Reads one older card layout. Nothing means a selector didn't parse; an empty list means no
// usable card was found. The caller treats both as a reason to try the next layout.
std::optional<std::vector<CatalogWallpaper>> fallback_layout(const Element& root, const Fallback& f,
                                                             std::string_view origin) {
  // Filled in the order item, title, thumb, link; the indexes 0 to 3 below rely on it. All four
  // are parsed before any card is read, so a bad selector never leaves a partial list.
  std::optional<Selector> sels[4];
  const std::string_view texts[4] = {f.item, f.title, f.thumb, f.link};
  for (int i = 0; i < 4; ++i) {
    auto s = Selector::parse(texts[i]);
    if (!s) {
      const auto e = SourceError::parse("Invalid selector: " + std::string(texts[i]));
      log::warn(kMotionbgsLog, "Selector failed", motionbgs_fields({{"error", source_error_display(e)}}));
      return std::nullopt;
    }
    sels[i] = std::move(*s);
  }
  std::vector<CatalogWallpaper> items;
  for (const Element& card : sels[0]->select(root)) {
    const Element title_el = sels[1]->select_first(card);
    if (!title_el) continue;
    std::string title = trim_text(title_el.text());
    if (title.empty()) continue;
    const Element link = sels[3]->select_first(card);
    const auto href_attr = link ? link.attr("href") : std::nullopt;
    if (!href_attr || href_attr->empty()) continue;
    const std::string_view href = *href_attr;
    std::string_view trimmed = href;
    while (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
    // The id is the last path segment, so absolute and relative links give the same one:
    // "/videos/blue-lake/" is cut to "/videos/blue-lake" and then to "blue-lake". Without a slash
    // the whole text is the id.
    const auto slash = trimmed.rfind('/');
    std::string id(slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1));
    std::string thumbnail;
    if (const Element img = sels[2]->select_first(card)) {
      // The first attribute that exists wins; the two data- names cover images whose address isn't
      // in src.
      for (const char* attr : {"src", "data-src", "data-lazy-src"}) {
        if (const auto v = img.attr(attr)) {
          thumbnail = std::string(*v);
          break;
        }
      }
    }
    CatalogWallpaper item;
    item.id = std::move(id);
    item.source = std::string(kMotionbgsSourceId);
    item.title = std::move(title);
    item.thumbnail = std::move(thumbnail);
    // A duration text that can't be read leaves the field without a value; the card itself is
    // kept.
    if (const Element d = shared().duration.select_first(card)) item.duration = parse_card_duration(trim_text(d.text()));
    if (const Element r = shared().resolution.select_first(card)) {
      std::string text = trim_text(r.text());
      if (!text.empty()) item.resolution = std::move(text);
    }
    item.page_url = href.starts_with("http") ? std::string(href) : std::string(origin) + std::string(href);
    items.push_back(std::move(item));
  }
  return items;
}

}  // namespace

// Splits at the colons and folds the parts from the left, each step multiplying the sum by 60. For
// "1:02:03" the total goes 1, 62, 3723. A text without a colon is a single part and is refused,
// and so is "2:", whose second part is empty.
std::optional<double> parse_card_duration(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const auto colon = text.find(':', start);
    parts.push_back(text.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  if (parts.size() != 2 && parts.size() != 3) return std::nullopt;
  double total = 0;
  for (const auto& p : parts) {
    const auto v = read_number(p);
    if (!v) return std::nullopt;
    total = total * 60 + *v;
  }
  return total;
}

// Finds the items first, then the next page. An unparsable document, or one where nothing at all
// was recognised, is an error; a page that has its links but no wallpapers is a successful empty
// result.
SourceResult<SourcePage> parse_motionbgs_search(std::string_view html, std::string_view origin, std::uint32_t page) {
  const auto doc = HtmlDocument::parse(html);
  if (!doc) return std::unexpected(SourceError::parse(doc.error()));
  const Element root = doc->root();
  auto links = Selector::parse("main a[href^='/']");
  if (!links) return std::unexpected(SourceError::parse("Invalid link selector"));

  SourcePage out;
  out.items = current_layout(root, *links, origin);
  if (!out.items.empty()) {
    log::debug(kMotionbgsLog, "Successfully parsed results with 2026 structure", motionbgs_fields({{"count", out.items.size()}}));
  } else {
    for (const auto& f : kFallbacks) {
      auto items = fallback_layout(root, f, origin);
      // A layout that failed or matched nothing must not end the loop, since a later one may still
      // fit.
      if (!items || items->empty()) continue;
      log::debug(kMotionbgsLog, "Successfully parsed results with fallback",
                 motionbgs_fields({{"selector", f.item}, {"count", items->size()}}));
      out.items = std::move(*items);
      break;
    }
    if (out.items.empty()) {
      // Tells an empty result from an unknown page. If main holds at least one link starting with
      // "/", the page is taken as understood and merely empty; if not, the caller learns that no
      // selector fits.
      if (!links->select_first(root)) return std::unexpected(SourceError::all_selectors_failed(std::string(kMotionbgsSourceId)));
      log::debug(kMotionbgsLog, "Results container present but empty", motionbgs_fields());
    }
  }

  // Pager links have the form "/N/", the same one search() requests: for page 2 the target is
  // "/3/". The sum is made in 64 bits so that the text can't wrap round to "/0/".
  const std::string target = "/" + std::to_string(static_cast<std::uint64_t>(page) + 1) + "/";
  for (const Element& a : shared().anchor.select(root)) {
    if (pager_path(a.attr("href").value_or(""), origin) == target) {
      out.next_page = page + 1;
      break;
    }
    // A link may also be known by its label; the comparison is exact and case-sensitive. The first
    // link that passes either test ends the scan.
    const std::string text = trim_text(a.text());
    if (text == "View More Wallpapers" || text == "Next") {
      out.next_page = page + 1;
      break;
    }
  }
  return out;
}

// Fills the record step by step. A missing thumbnail, size or tag list is tolerated, but a page
// without any download address is an error, as the record would be of no use.
SourceResult<WallpaperDetails> parse_motionbgs_details(std::string_view html, std::string_view origin,
                                                       std::string_view id, std::string page_url) {
  const auto doc = HtmlDocument::parse(html);
  if (!doc) return std::unexpected(SourceError::parse(doc.error()));
  const Element root = doc->root();
  WallpaperDetails d;
  d.id = std::string(id);
  d.source = std::string(kMotionbgsSourceId);
  d.page_url = std::move(page_url);

  auto h1 = Selector::parse("h1");
  if (!h1) return std::unexpected(SourceError::parse("Invalid title selector"));
  {
    std::string title = trim_text(h1->select_first(root).text());
    while (title.ends_with("Live Wallpaper")) title.resize(title.size() - std::string_view("Live Wallpaper").size());
    d.title = trim_text(title);
  }

  // Sources for the thumbnail in order of preference: the og:image address, taken as written, then
  // the video's poster, then the first content image. The last two are resolved against the origin
  // because they may be relative.
  if (const auto og = fixed_selector("meta[property='og:image']", "valid selector").select_first(root).attr("content")) {
    d.thumbnail = std::string(*og);
  } else if (const auto poster = fixed_selector("video[poster]", "valid selector").select_first(root).attr("poster")) {
    d.thumbnail = resolve_url(origin, *poster);
  } else if (const Element img = fixed_selector("main img, article img", "valid selector").select_first(root)) {
    if (const auto src = img.attr("src")) d.thumbnail = resolve_url(origin, *src);
  }

  auto dl = Selector::parse("a[href^='/dl/']");
  if (!dl) return std::unexpected(SourceError::parse("Invalid download selector"));
  // What one download link offers. It is collected first and moved into the record only after all
  // links are seen, because the better quality may come later in the page.
  struct Candidate {
    std::string url;
    std::string resolution;
    std::optional<std::uint64_t> size;
  };
  std::optional<Candidate> uhd, hd;
  for (const Element& a : dl->select(root)) {
    const std::string href(a.attr("href").value_or(""));
    const std::string text = a.text();
    std::optional<std::uint64_t> size;
    {
      std::string number, unit;
      // The text is lowercased first so the unit can be compared with "kb" and "mb"; any other
      // matched unit counts as gigabytes. Units are powers of 1024: 12.5 with "mb" gives 13107200
      // bytes.
      if (re2::RE2::PartialMatch(motionbgs_lower(text), size_re(), &number, &unit)) {
        const double value = std::strtod(number.c_str(), nullptr);
        const double scale = unit == "kb" ? 1024.0 : unit == "mb" ? 1048576.0 : 1073741824.0;
        const double bytes = std::floor(value * scale);
        // The largest 64-bit value isn't exact as a double and rounds up to 2^64. Testing with >=
        // therefore catches everything that doesn't fit, which matters because converting such a
        // double is undefined.
        constexpr double kMax = static_cast<double>(std::numeric_limits<std::uint64_t>::max());
        size = bytes >= kMax ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(bytes);
      }
    }
    std::optional<std::string> resolution;
    {
      std::string w, h;
      if (re2::RE2::PartialMatch(text, shared().resolution_re, &w, &h)) resolution = w + "x" + h;
    }
    // The path decides the quality, and the label 4K or HD stands in when the text names no size.
    // If several links share a quality, the last one replaces the earlier ones.
    if (href.find("/dl/4k/") != std::string::npos)
      uhd = Candidate{resolve_url(origin, href), resolution.value_or("4K"), size};
    else if (href.find("/dl/hd/") != std::string::npos)
      hd = Candidate{resolve_url(origin, href), resolution.value_or("HD"), size};
  }
  if (uhd || hd) {
    // The 4K link is preferred whenever there is one, whatever the order of links in the page.
    Candidate& c = uhd ? *uhd : *hd;
    d.download_url = std::move(c.url);
    d.resolution = std::move(c.resolution);
    d.file_size = c.size;
  } else if (const auto src = fixed_selector("video source[type='video/mp4'], video source", "valid selector")
                                  .select_first(root)
                                  .attr("src")) {
    // With no download link, the page's own video serves instead; its resolution isn't known and
    // the file size stays unset.
    d.download_url = resolve_url(origin, *src);
    d.resolution = "Unknown";
  } else {
    return std::unexpected(SourceError::element_not_found("download link (/dl/4k/ or /dl/hd/)"));
  }

  // Tags are optional, so a failure here only leaves the list empty. Each text is kept once, in
  // page order.
  if (auto tags = Selector::parse(".tags a, .categories a, .video-tags a")) {
    for (const Element& t : tags->select(root)) {
      std::string text = trim_text(t.text());
      if (!text.empty() && std::find(d.tags.begin(), d.tags.end(), text) == d.tags.end()) d.tags.push_back(std::move(text));
    }
  }
  return d;
}

// The status is checked before the body is read, so the text of an error page never reaches the
// parser as if it were results.
SourceResult<std::string> MotionBgsSource::fetch(std::string_view url, std::stop_token stop) const {
  auto response = http::get_with_retry(config_.client, url, 3, stop);
  if (!response) return std::unexpected(http::map_request_error(response.error()));
  if (auto ok = http::check_http_status(static_cast<std::uint16_t>(response->status())); !ok)
    return std::unexpected(ok.error());
  return http::read_body_text(std::move(*response));
}

SourceResult<SourcePage> MotionBgsSource::search(std::string_view query, std::optional<std::uint32_t> page,
                                                 std::stop_token stop) const {
  // No page means page 1, which has no number in its path: "/?s=..." for the first page,
  // "/2/?s=..." for the second.
  const std::uint32_t n = page.value_or(1);
  std::string url = config_.origin + "/";
  if (n != 1) url += std::to_string(n) + "/";
  if (!query.empty()) url += "?s=" + encode_query(query);
  log::debug(kMotionbgsLog, "Searching", motionbgs_fields({{"url", url}}));
  auto body = fetch(url, stop);
  if (!body) return std::unexpected(body.error());
  return parse_motionbgs_search(*body, config_.origin, n);
}

SourceResult<WallpaperDetails> MotionBgsSource::get_details(std::string_view id, std::stop_token stop) const {
  std::string url = config_.origin + "/" + std::string(id);
  log::debug(kMotionbgsLog, "Getting details", motionbgs_fields({{"url", url}}));
  // Doesn't go through fetch(), because the status is needed here: a 404 means this id doesn't
  // exist and must be reported as such before the general status check turns it into another
  // error.
  auto response = http::get_with_retry(config_.client, url, 3, stop);
  if (!response) return std::unexpected(http::map_request_error(response.error()));
  if (response->status() == 404) return std::unexpected(SourceError::not_found(std::string(id)));
  if (auto ok = http::check_http_status(static_cast<std::uint16_t>(response->status())); !ok)
    return std::unexpected(ok.error());
  auto body = http::read_body_text(std::move(*response));
  if (!body) return std::unexpected(body.error());
  // The address is moved into the record as its page_url, so it must not be used after this call.
  return parse_motionbgs_details(*body, config_.origin, id, std::move(url));
}

// Sends one HEAD request without the retry helper. A failed request and any status outside 200 to
// 299 both count as unhealthy.
bool MotionBgsSource::health_check(std::stop_token stop) const {
  http::Request req;
  req.method = "HEAD";
  req.url = config_.origin;
  req.stop = stop;
  auto response = config_.client.send(std::move(req));
  return response && response->status() >= 200 && response->status() <= 299;
}

SourceInfo MotionBgsSource::info() const {
  return {id(), name(), base_url(), "Animated wallpapers and backgrounds", true};
}

}  // namespace calyvane::sources
