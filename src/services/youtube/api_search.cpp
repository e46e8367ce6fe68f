/*
 * Answers a search with one page from the Data API, or from the cache in the state that the other
 * searches use too. youtube_search looks in the cache under the shared lock and again under the
 * exclusive one, which it keeps while search_with_key makes its requests, so changing the key
 * waits until a running search ends. The first answer gives the items, a second request their
 * durations, and only a finished page is cached. Failures come back as error pages with the key
 * scrubbed from their text.
 */
#include "services/youtube/api_search.hpp"

#include <fmt/format.h>

#include "core/json_member.hpp"
#include "logging/log.hpp"
#include "services/http/page_request.hpp"
#include "services/ytdlp/ytdlp_text.hpp"

namespace calyvane {

namespace {

constexpr std::string_view kApiSearchLog = "YOUTUBE";
constexpr std::string_view kKeyHeader = "X-Goog-Api-Key";

// Walks down nested members and answers null as soon as one is absent, so a caller can name a deep
// value such as "id", then "videoId", without checking each level.
const nlohmann::json* path(const nlohmann::json& obj, std::initializer_list<const char*> keys) {
  const nlohmann::json* at = &obj;
  for (const char* k : keys) {
    at = json_member(*at, k);
    if (!at) return nullptr;
  }
  return at;
}

// Counts a UTF-8 lead byte together with its continuation bytes (10xxxxxx) as one character, so a
// cut never splits one. For "né!" and n = 2 it takes three bytes, and `cut` is true because "!" is
// left over.
std::string first_chars(std::string_view text, std::size_t n, bool& cut) {
  std::size_t i = 0, count = 0;
  for (; i < text.size() && count < n; ++count) {
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
  }
  cut = i < text.size();
  return std::string(text.substr(0, i));
}

// The key travels in a header and is no part of the address, so a text that quotes the URL does
// not carry it.
http::Request api_request(std::string url, const std::string& key, std::stop_token stop) {
  http::Request r;
  r.url = std::move(url);
  r.headers = {{std::string(kKeyHeader), key}};
  r.max_body_bytes = http::MAX_TEXT_BODY_BYTES;
  r.stop = std::move(stop);
  return r;
}

// The durations of the page's videos; any failure leaves the table empty.
DurationTable fetch_durations(const YouTubeState& state, const std::vector<std::string>& ids, const std::string& key,
                              std::stop_token stop) {
  DurationTable table;
  std::string joined;
  // One request covers the whole page: the ids "a" and "b" are joined to "a,b", then encoded as a
  // single query value.
  for (const auto& id : ids) joined += (joined.empty() ? "" : ",") + id;
  auto response = state.api_client->send(
      api_request(fmt::format("{}/youtube/v3/videos?part=contentDetails&id={}", state.origins.youtube_api,
                              encode_query_component(joined)),
                  key, std::move(stop)));
  if (!response || response->status() < 200 || response->status() > 299) return table;
  auto body = http::read_body(*response, http::MAX_TEXT_BODY_BYTES);
  if (!body) return table;
  auto doc = nlohmann::json::parse(*body, nullptr, false);
  const auto* items = json_member(doc, "items");
  if (!items || !items->is_array()) return table;
  for (const auto& element : *items) {
    auto id = json_string_of(json_member(element, "id"));
    auto duration = json_string_of(path(element, {"contentDetails", "duration"}));
    if (id && duration) table.insert_or_assign(*id, *duration);
  }
  return table;
}

}  // namespace

AppError map_api_request_error(const http::HttpError& error) {
  log::warnf(kApiSearchLog, "HTTP request failed: {}", error.text);
  // The order decides the code: an error that counts as both a timeout and a connection failure is
  // reported as a timeout.
  if (error.is_timeout()) return AppError::coded("E_NET_TIMEOUT", "");
  if (error.is_connect()) return AppError::coded("E_NET_CONNECT", "");
  return AppError::coded("E_NET_REQUEST", "");
}

std::vector<std::string> collect_video_ids(const nlohmann::json& items) {
  std::vector<std::string> ids;
  if (!items.is_array()) return ids;
  for (const auto& element : items) {
    if (auto id = json_string_of(path(element, {"id", "videoId"}))) ids.push_back(std::move(*id));
  }
  return ids;
}

std::optional<SearchItem> api_item_to_search_item(const nlohmann::json& element, const DurationTable& durations) {
  auto id = json_string_of(path(element, {"id", "videoId"}));
  // The video id is the one thing an item cannot do without. Absent texts become empty strings,
  // while the channel id, date and duration stay unset.
  if (!id) return std::nullopt;
  const nlohmann::json empty;
  const auto* snippet = json_member(element, "snippet");
  const nlohmann::json& s = snippet ? *snippet : empty;
  SearchItem item;
  item.video_id = *id;
  item.title = json_string_of(json_member(s, "title")).value_or("");
  item.channel_title = json_string_of(json_member(s, "channelTitle")).value_or("");
  item.channel_id = json_string_of(json_member(s, "channelId"));
  // The medium picture is preferred; the default one is used only when the medium one has no text
  // address.
  auto thumb = json_string_of(path(s, {"thumbnails", "medium", "url"}));
  if (!thumb) thumb = json_string_of(path(s, {"thumbnails", "default", "url"}));
  item.thumbnail = thumb.value_or("");
  item.published_at = json_string_of(json_member(s, "publishedAt"));
  // An id the table lacks leaves the duration unset, so a failed durations request costs the page
  // nothing else.
  if (auto it = durations.find(*id); it != durations.end()) item.duration = it->second;
  return item;
}

namespace {

// The key must never travel with an error text: an API error may quote the
// request, and the page shows its error to the user and copies it into
// reports. Every occurrence is replaced before the text is cut, so a quote
// cut short cannot keep half of the key either.
std::string without_key(std::string text, std::string_view key) {
  if (key.empty()) return text;
  constexpr std::string_view kScrubbed = "[scrubbed]";
  // The search resumes behind the inserted marker. A key that occurs inside "[scrubbed]" itself
  // would otherwise be found again in each replacement, without end.
  for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + kScrubbed.size())) {
    text.replace(at, key.size(), kScrubbed);
  }
  return text;
}

// The caller must hold the state's exclusive lock, because the finished page is written to the
// search cache here. Every error page is returned before that step, so a failure is asked for anew
// next time.
SearchPage search_with_key(YouTubeState& state, const std::string& q, const std::optional<std::string>& page_token,
                           std::uint32_t n, const std::string& cache_key, const std::string& key,
                           std::stop_token stop) {
  std::string url = fmt::format("{}/youtube/v3/search?part=snippet&q={}&type=video&maxResults={}",
                                state.origins.youtube_api, encode_query_component(q), n);
  if (page_token) url += "&pageToken=" + encode_query_component(*page_token);
  if (!state.api_client) return error_page(AppError::coded("E_HTTP_CLIENT_INIT", "").text());

  auto response = state.api_client->send(api_request(std::move(url), key, stop));
  if (!response) return error_page(map_api_request_error(response.error()).text());
  const int status = response->status();
  if (status < 200 || status > 299) {
    auto body = http::read_body(*response, http::MAX_TEXT_BODY_BYTES);
    const std::string text = without_key(body ? decode_utf8_lossy(*body) : std::string(), key);
    bool cut = false;
    std::string start = first_chars(text, kApiErrorBodyChars, cut);
    std::string_view reason = http::canonical_reason(static_cast<std::uint16_t>(status));
    // The page's text has the form "403 Forbidden: " and the start of the body, with "…" added
    // only when something was cut off. A body that cannot be read leaves that part empty.
    return error_page(AppError::coded("E_HTTP_STATUS",
                                      fmt::format("{} {}: {}{}", status, reason.empty() ? "<unknown status code>" : reason,
                                                  start, cut ? "…" : ""))
                          .text());
  }
  auto body = http::read_body(*response, http::MAX_TEXT_BODY_BYTES);
  if (!body) return error_page(AppError::coded("E_JSON_PARSE", body.error().text).text());
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(*body);
  } catch (const nlohmann::json::exception& e) {
    return error_page(AppError::coded("E_JSON_PARSE", e.what()).text());
  }

  const nlohmann::json no_items = nlohmann::json::array();
  const auto* items = json_member(doc, "items");
  const nlohmann::json& list = (items && items->is_array()) ? *items : no_items;
  // A page holds at most the count asked for, whatever the answer lists.
  nlohmann::json kept = nlohmann::json::array();
  for (const auto& element : list) {
    if (kept.size() >= n) break;
    // Elements without a video id do not use up the count. With n = 2 and a list of a channel,
    // video A, video B and video C, the page keeps A and B, and durations are requested for those
    // two alone.
    if (json_string_of(path(element, {"id", "videoId"}))) kept.push_back(element);
  }
  const auto ids = collect_video_ids(kept);
  const DurationTable durations = ids.empty() ? DurationTable{} : fetch_durations(state, ids, key, stop);

  SearchPage page;
  for (const auto& element : kept) {
    if (auto item = api_item_to_search_item(element, durations)) page.items.push_back(std::move(*item));
  }
  page.next_page_token = json_string_of(json_member(doc, "nextPageToken"));
  if (const auto* total = path(doc, {"pageInfo", "totalResults"}); total && total->is_number_integer()) {
    // A negative total is left out. One beyond 32 bits keeps its low 32 bits: 4294967301 becomes
    // 5.
    if (total->is_number_unsigned() || total->get<std::int64_t>() >= 0) {
      page.total_results = static_cast<std::uint32_t>(total->get<std::uint64_t>() & 0xffffffffu);
    }
  }
  // The page is stored even when its durations could not be fetched, so repeats of the search get
  // it without them while it stays cached.
  state.search_cache.put(cache_key, page);
  return page;
}

}  // namespace

SearchPage youtube_search(YouTubeState& state, std::string_view query, const std::optional<std::string>& page_token,
                          std::optional<std::uint32_t> max_results, std::stop_token stop) {
  const std::string q(trim_query(query));
  if (q.empty()) return error_page(AppError::coded("E_QUERY_INVALID", "").text());
  const std::uint32_t n = max_results.value_or(kDefaultSearchResults);
  const std::string cache_key = api_cache_key(q, page_token, n);
  {
    std::shared_lock read(state.lock);
    // This look comes before the key check, so a cached page is answered even when no key is set.
    if (auto hit = state.search_cache.get(cache_key)) return std::move(*hit);
  }

  std::unique_lock write(state.lock);
  if (!state.api_key) return missing_api_key_page();
  // A second look is needed because another search may have stored this very page while this one
  // waited for the exclusive lock.
  if (auto hit = state.search_cache.get(cache_key)) return std::move(*hit);
  const std::string key = *state.api_key;
  SearchPage page = search_with_key(state, q, page_token, n, cache_key, key, std::move(stop));
  // Covers the error texts that search_with_key did not scrub itself, such as a JSON parser
  // message, which can quote part of the answer.
  if (page.error) page.error = without_key(std::move(*page.error), key);
  return page;
}

}  // namespace calyvane
