/*
 * Asks RuTube's search over HTTP and turns the answer into a search page. rutube_search goes from
 * the cache to the request and then to the JSON, and parse_rutube_item maps each result, accepting
 * its address only when it lies on the configured origin's host. The video id of an item is a full
 * page address here, not a bare id. The state's lock is held for the cache lookup and again for
 * the final keyless_page call, but not during the request.
 */
#include "services/youtube/rutube_search.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "core/error.hpp"
#include "core/json_member.hpp"
#include "core/text_case.hpp"
#include "logging/log.hpp"
#include "services/http/page_request.hpp"
#include "services/http/url.hpp"
#include "services/ytdlp/ytdlp_text.hpp"

namespace calyvane {

namespace {

constexpr std::string_view kRutubeSearchLog = "YOUTUBE";
constexpr std::size_t kPreviewChars = 200;

// Takes the id as text or as a number, so "42" and 42 both give "42". An empty text counts as no
// id, because it would leave a hole in the address built from it.
std::optional<std::string> element_id(const nlohmann::json& element) {
  const auto* id = json_member(element, "id");
  if (!id) return std::nullopt;
  if (id->is_string()) {
    auto s = id->get<std::string>();
    if (s.empty()) return std::nullopt;
    return s;
  }
  if (id->is_number()) return id->dump();
  return std::nullopt;
}

// A web address on the RuTube host or one of its subdomains. The address
// becomes the video id the player opens, so only http(s) will do: a
// "javascript:" or "file:" address naming the host is no video page.
bool on_host(std::string_view url, std::string_view host) {
  auto parsed = http::parse_url(url);
  if (!parsed || parsed->host().empty()) return false;
  if (parsed->scheme() != "http" && parsed->scheme() != "https") return false;
  // Host names do not depend on case, so this side is lowercased; the caller passes `host` in
  // lower case already.
  const std::string h = lowercase_ascii(parsed->host());
  return h == host || (h.size() > host.size() && h.ends_with(host) && h[h.size() - host.size() - 1] == '.');
}

// Whole seconds, clamped to what the duration text takes.
std::optional<std::uint32_t> whole_seconds(const nlohmann::json* v) {
  if (!v || !v->is_number()) return std::nullopt;
  constexpr double kMax = std::numeric_limits<std::uint32_t>::max();
  // Integers are clamped as integers, with signed and unsigned values handled apart so that
  // neither is misread as the other: -5 becomes 0, and 4294967296 becomes 4294967295.
  if (v->is_number_integer() && !v->is_number_unsigned()) {
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(v->get<std::int64_t>(), 0, static_cast<std::int64_t>(kMax)));
  }
  if (v->is_number_unsigned()) return static_cast<std::uint32_t>(std::min<std::uint64_t>(v->get<std::uint64_t>(), kMax));
  // Fractions are dropped, not rounded: 12.9 becomes 12.
  const double d = std::trunc(v->get<double>());
  return static_cast<std::uint32_t>(std::clamp(d, 0.0, kMax));
}

// The first `n` characters of UTF-8 text (all of it when shorter).
std::string rutube_preview(std::string_view text, std::size_t n) {
  // Steps over whole characters, a lead byte with its continuation bytes, so the preview never
  // ends inside one.
  std::size_t i = 0;
  for (std::size_t count = 0; i < text.size() && count < n; ++count) {
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
  }
  return std::string(text.substr(0, i));
}

}  // namespace

std::optional<SearchItem> parse_rutube_item(const nlohmann::json& element, std::string_view origin) {
  auto id = element_id(element);
  // An element without an id is dropped even when it has a usable video address.
  if (!id) return std::nullopt;
  std::string host;
  // An origin that cannot be parsed leaves the host empty, and the item's address is then built
  // from the origin and the id, whatever the element says.
  if (auto o = http::parse_url(origin)) host = lowercase_ascii(o->host());

  SearchItem item;
  auto url = json_string_of(json_member(element, "video_url"));
  item.video_id = (url && !host.empty() && on_host(*url, host)) ? *url : fmt::format("{}/video/{}/", origin, *id);
  item.title = json_string_of(json_member(element, "title")).value_or("");
  const auto* author = json_member(element, "author");
  item.channel_title = author ? json_string_of(json_member(*author, "name")).value_or("Unknown") : "Unknown";
  if (const auto* aid = author ? json_member(*author, "id") : nullptr; aid && aid->is_number_integer()) {
    // The id is read as a signed 64-bit number, so an unsigned one above that range is left out;
    // it would otherwise turn negative.
    if (!aid->is_number_unsigned() || aid->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX)) {
      item.channel_id = std::to_string(aid->get<std::int64_t>());
    }
  }
  item.thumbnail = json_string_of(json_member(element, "thumbnail_url")).value_or("");
  // Keeps the date alone: "2024-01-31T10:00:00" becomes "2024-01-31". Without a "T", find gives
  // npos and substr keeps the whole text.
  if (auto created = json_string_of(json_member(element, "created_ts"))) item.published_at = created->substr(0, created->find('T'));
  if (auto secs = whole_seconds(json_member(element, "duration"))) item.duration = seconds_to_iso_duration(*secs);
  return item;
}

SearchPage rutube_search(YouTubeState& state, std::string_view query, std::optional<std::uint32_t> max_results,
                         std::stop_token stop) {
  const std::string q(trim_query(query));
  if (q.empty()) return error_page(AppError::coded("E_QUERY_INVALID", "").text());
  const std::uint32_t n = max_results.value_or(kDefaultSearchResults);
  // The key holds the count asked for, not the capped page size, so two counts above the cap are
  // cached apart although they send the same request.
  const std::string key = prefixed_cache_key("rutube", q, n);
  {
    std::shared_lock read(state.lock);
    if (auto hit = state.search_cache.get(key)) return std::move(*hit);
  }

  const auto& client = state.rutube_client();
  if (!client) return error_page(AppError::coded("E_HTTP_CLIENT", "failed to build HTTP client").text());

  http::Request request;
  const std::uint32_t page_size = std::min(n, kRutubeMaxPageSize);
  request.url = fmt::format("{}/api/search/video/?query={}&per_page={}", state.origins.rutube,
                            encode_query_component(q), page_size);
  request.headers = {{"Accept", "application/json"}};
  request.max_body_bytes = http::MAX_TEXT_BODY_BYTES;
  request.stop = std::move(stop);
  auto response = client->send(std::move(request));
  // Every failure to send gets this one code with the client's text, whereas map_api_request_error
  // tells timeouts and failed connections apart.
  if (!response) return error_page(AppError::coded("E_NET_REQUEST", response.error().text).text());

  const int status = response->status();
  if (status < 200 || status > 299) {
    std::string_view reason = http::canonical_reason(static_cast<std::uint16_t>(status));
    return error_page(AppError::coded("E_HTTP_STATUS", fmt::format("HTTP {} {}", status,
                                                                   reason.empty() ? "<unknown status code>" : reason))
                          .text());
  }
  auto body = http::read_body(*response, http::MAX_TEXT_BODY_BYTES);
  if (!body) return error_page(AppError::coded("E_NET_REQUEST", body.error().text).text());
  // Invalid bytes are replaced before parsing because the JSON parser rejects malformed UTF-8; a
  // single bad byte in one title would otherwise cost the whole page.
  const std::string text = decode_utf8_lossy(*body);

  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    log::errorf(kRutubeSearchLog, "RuTube JSON parse failed. Preview: {}", rutube_preview(text, kPreviewChars));
    return error_page(AppError::coded("E_JSON_PARSE", e.what()).text());
  }

  std::vector<SearchItem> items;
  if (const auto* results = json_member(doc, "results"); results && results->is_array()) {
    // A page holds at most what was asked for, however long the list.
    for (const auto& element : *results) {
      // The limit counts finished items, so elements without an id do not use it up. A request for
      // 0 items gives an empty page.
      if (items.size() >= page_size) break;
      if (auto item = parse_rutube_item(element, state.origins.rutube)) items.push_back(std::move(*item));
    }
  }
  // The parsing above needs no lock; it is taken here because keyless_page is handed the shared
  // cache.
  std::unique_lock write(state.lock);
  return keyless_page(state.search_cache, key, std::move(items));
}

}  // namespace calyvane
