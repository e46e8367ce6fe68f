/*
 * Searches by running yt-dlp and turning its JSON lines into a search page. youtube_search_no_api
 * looks in the state's cache, hands the query to ytdlp_search, maps each document to an item and
 * builds the page through keyless_page. The state's lock is held only for the cache lookup and the
 * final step, not while yt-dlp runs, so identical searches started together may each run it.
 */
#include "services/youtube/keyless_search.hpp"

#include <chrono>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "core/json_member.hpp"
#include "logging/log.hpp"
#include "services/ytdlp/ytdlp_runner.hpp"
#include "services/ytdlp/ytdlp_text.hpp"

namespace calyvane {

namespace {

constexpr std::string_view kKeylessSearchLog = "YTDLP";
// The length is spelled out because the list ends in a NUL: built from the bare literal, the view
// would stop before it and let that character through.
constexpr std::string_view kForbidden = std::string_view("$`|;&\n\r\0", 8);

std::optional<std::string> first_thumbnail(const nlohmann::json& entry) {
  const auto* list = json_member(entry, "thumbnails");
  // The emptiness check must come before front(), which is undefined on an empty array.
  if (!list || !list->is_array() || list->empty()) return std::nullopt;
  return json_string_of(json_member(list->front(), "url"));
}

// Splits the date by position: "20240131" becomes "2024-01-31". Text under eight bytes is returned
// unchanged, and whatever follows the eighth byte is dropped.
std::string publication_date(const std::string& raw) {
  if (raw.size() < 8) return raw;
  // Cut by bytes; a cut through a multi-byte character becomes U+FFFD.
  return decode_utf8_lossy(raw.substr(0, 4) + "-" + raw.substr(4, 2) + "-" + raw.substr(6, 2));
}

}  // namespace

std::optional<SearchItem> ytdlp_entry_to_search_item(const nlohmann::json& entry, std::string_view thumbnail_origin) {
  auto id = json_string_of(json_member(entry, "id"));
  if (!id) return std::nullopt;
  SearchItem item;
  item.video_id = *id;
  item.title = json_string_of(json_member(entry, "title")).value_or("");
  auto channel = json_string_of(json_member(entry, "uploader"));
  // The channel name only fills in for a missing uploader; with neither, the item shows "Unknown".
  if (!channel) channel = json_string_of(json_member(entry, "channel"));
  item.channel_title = channel.value_or("Unknown");
  item.channel_id = json_string_of(json_member(entry, "channel_id"));
  auto thumbnail = json_string_of(json_member(entry, "thumbnail"));
  if (!thumbnail) thumbnail = first_thumbnail(entry);
  item.thumbnail = thumbnail ? *thumbnail : fmt::format("{}/vi/{}/mqdefault.jpg", thumbnail_origin, *id);
  if (auto date = json_string_of(json_member(entry, "upload_date"))) item.published_at = publication_date(*date);
  if (const auto* d = json_member(entry, "duration"); d && d->is_number()) {
    // Clamping has to come before the cast, since converting a double outside the target's range
    // is undefined in C++. A duration of 212.7 becomes 212, and -3 becomes 0.
    const double secs = std::trunc(std::clamp(d->get<double>(), 0.0, double(std::numeric_limits<std::uint32_t>::max())));
    item.duration = seconds_to_iso_duration(static_cast<std::uint32_t>(secs));
  }
  return item;
}

Result<std::vector<nlohmann::json>> ytdlp_search(const std::filesystem::path& ytdlp, std::string_view search,
                                                 YtdlpCommonArgs& common, std::stop_token stop,
                                                 std::size_t max_documents) {
  log::info(kKeylessSearchLog, "🔍 === Search Videos Started ===");
  log::infof(kKeylessSearchLog, "🔎 Query: {}", search);
  log::debug(kKeylessSearchLog, "🔍 Validating search query...");
  // The limit applies to the whole argument, prefix included: "ytsearch20:" takes 11 of the 500
  // bytes and leaves 489 for the query.
  if (trim_query(search).empty() || search.size() > kYtdlpSearchMaxBytes ||
      search.find_first_of(kForbidden) != std::string_view::npos) {
    return fail_coded("E_QUERY_INVALID", "");
  }
  log::info(kKeylessSearchLog, "✅ Query validation passed");
  log::info(kKeylessSearchLog, "🚀 Launching yt-dlp search process...");
  log::info(kKeylessSearchLog, "⏱️  Timeout: 60 seconds");
  log::infof(kKeylessSearchLog, "📂 Binary: {}", ytdlp.string());

  YtdlpCommand command = common.build(ytdlp);
  command.arg("--dump-json").arg("--flat-playlist").arg("--no-warnings").arg(std::string(search));
  CALYVANE_TRY(std::string out, run_ytdlp(command, std::chrono::seconds(60), std::move(stop)));

  log::debug(kKeylessSearchLog, "🔍 Parsing JSON Lines response...");
  std::vector<nlohmann::json> documents;
  for (const auto& line : split_output_lines(out)) {
    // The limit counts parsed documents, not lines, so skipped lines do not use it up.
    if (documents.size() >= max_documents) break;
    if (line.empty()) continue;
    auto doc = nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
    if (!doc.is_discarded()) documents.push_back(std::move(doc));
  }
  log::info(kKeylessSearchLog, "✅ Search results parsed successfully");
  log::infof(kKeylessSearchLog, "📊 Found {} video(s)", documents.size());
  log::info(kKeylessSearchLog, "🎉 === Search Videos Completed ===");
  return documents;
}

SearchPage youtube_search_no_api(YouTubeState& state, std::string_view query, std::optional<std::uint32_t> max_results,
                                 std::stop_token stop) {
  const std::string q(trim_query(query));
  if (q.empty()) return error_page(AppError::coded("E_QUERY_INVALID", "").text());
  const std::uint32_t n = max_results.value_or(kDefaultSearchResults);
  // The "noapi" prefix keeps these pages apart from the RuTube pages for the same query and count,
  // as both lie in one cache.
  const std::string key = prefixed_cache_key("noapi", q, n);
  {
    std::shared_lock read(state.lock);
    if (auto hit = state.search_cache.get(key)) return std::move(*hit);
  }
  // Tested after the cache, so a page found there is answered even when yt-dlp was not found.
  if (!state.ytdlp_path) return error_page(AppError::coded("E_YTDLP_NOT_FOUND", "").text());

  YtdlpCommonArgs& common = state.ytdlp_common ? *state.ytdlp_common : process_ytdlp_common_args();
  // yt-dlp prints one document a result; a page never holds more than the
  // count asked for, whatever it printed.
  auto documents = ytdlp_search(*state.ytdlp_path, fmt::format("ytsearch{}:{}", n, q), common, std::move(stop), n);
  if (!documents) return error_page(documents.error().text());

  std::vector<SearchItem> items;
  for (const auto& doc : *documents) {
    if (items.size() >= n) break;
    // A document without an id is passed over and not replaced, so the page may hold fewer than n
    // items.
    if (auto item = ytdlp_entry_to_search_item(doc, state.origins.youtube_thumbnails)) items.push_back(std::move(*item));
  }
  // Taken only now that the slow work is done, because keyless_page is handed the shared cache.
  std::unique_lock write(state.lock);
  return keyless_page(state.search_cache, key, std::move(items));
}

}  // namespace calyvane
