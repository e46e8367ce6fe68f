#include "services/youtube/keyless_search.hpp"

#include <chrono>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "logging/log.hpp"
#include "services/ytdlp/ytdlp_runner.hpp"
#include "services/ytdlp/ytdlp_text.hpp"

namespace calyvane {

namespace {

constexpr std::string_view kTarget = "YTDLP";
constexpr std::string_view kForbidden = std::string_view("$`|;&\n\r\0", 8);

const nlohmann::json* member(const nlohmann::json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

std::optional<std::string> text_of(const nlohmann::json* v) {
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::optional<std::string> first_thumbnail(const nlohmann::json& entry) {
  const auto* list = member(entry, "thumbnails");
  if (!list || !list->is_array() || list->empty()) return std::nullopt;
  return text_of(member(list->front(), "url"));
}

std::string publication_date(const std::string& raw) {
  if (raw.size() < 8) return raw;
  // Cut by bytes; a cut through a multi-byte character becomes U+FFFD.
  return decode_utf8_lossy(raw.substr(0, 4) + "-" + raw.substr(4, 2) + "-" + raw.substr(6, 2));
}

}  // namespace

std::optional<SearchItem> ytdlp_entry_to_search_item(const nlohmann::json& entry, std::string_view thumbnail_origin) {
  auto id = text_of(member(entry, "id"));
  if (!id) return std::nullopt;
  SearchItem item;
  item.video_id = *id;
  item.title = text_of(member(entry, "title")).value_or("");
  auto channel = text_of(member(entry, "uploader"));
  if (!channel) channel = text_of(member(entry, "channel"));
  item.channel_title = channel.value_or("Unknown");
  item.channel_id = text_of(member(entry, "channel_id"));
  auto thumbnail = text_of(member(entry, "thumbnail"));
  if (!thumbnail) thumbnail = first_thumbnail(entry);
  item.thumbnail = thumbnail ? *thumbnail : fmt::format("{}/vi/{}/mqdefault.jpg", thumbnail_origin, *id);
  if (auto date = text_of(member(entry, "upload_date"))) item.published_at = publication_date(*date);
  if (const auto* d = member(entry, "duration"); d && d->is_number()) {
    const double secs = std::trunc(std::clamp(d->get<double>(), 0.0, double(std::numeric_limits<std::uint32_t>::max())));
    item.duration = seconds_to_iso_duration(static_cast<std::uint32_t>(secs));
  }
  return item;
}

Result<std::vector<nlohmann::json>> ytdlp_search(const std::filesystem::path& ytdlp, std::string_view search,
                                                 YtdlpCommonArgs& common, std::stop_token stop) {
  log::info(kTarget, "🔍 === Search Videos Started ===");
  log::infof(kTarget, "🔎 Query: {}", search);
  log::debug(kTarget, "🔍 Validating search query...");
  if (trim_query(search).empty() || search.size() > kYtdlpSearchMaxBytes ||
      search.find_first_of(kForbidden) != std::string_view::npos) {
    return fail_coded("E_QUERY_INVALID", "");
  }
  log::info(kTarget, "✅ Query validation passed");
  log::info(kTarget, "🚀 Launching yt-dlp search process...");
  log::info(kTarget, "⏱️  Timeout: 60 seconds");
  log::infof(kTarget, "📂 Binary: {}", ytdlp.string());

  YtdlpCommand command = common.build(ytdlp);
  command.arg("--dump-json").arg("--flat-playlist").arg("--no-warnings").arg(std::string(search));
  CALYVANE_TRY(std::string out, run_ytdlp(command, std::chrono::seconds(60), std::move(stop)));

  log::debug(kTarget, "🔍 Parsing JSON Lines response...");
  std::vector<nlohmann::json> documents;
  for (const auto& line : split_output_lines(out)) {
    if (line.empty()) continue;
    auto doc = nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
    if (!doc.is_discarded()) documents.push_back(std::move(doc));
  }
  log::info(kTarget, "✅ Search results parsed successfully");
  log::infof(kTarget, "📊 Found {} video(s)", documents.size());
  log::info(kTarget, "🎉 === Search Videos Completed ===");
  return documents;
}

SearchPage youtube_search_no_api(YouTubeState& state, std::string_view query, std::optional<std::uint32_t> max_results,
                                 std::stop_token stop) {
  const std::string q(trim_query(query));
  if (q.empty()) return error_page(AppError::coded("E_QUERY_INVALID", "").text());
  const std::uint32_t n = max_results.value_or(kDefaultSearchResults);
  const std::string key = prefixed_cache_key("noapi", q, n);
  {
    std::shared_lock read(state.lock);
    if (auto hit = state.search_cache.get(key)) return std::move(*hit);
  }
  if (!state.ytdlp_path) return error_page(AppError::coded("E_YTDLP_NOT_FOUND", "").text());

  YtdlpCommonArgs& common = state.ytdlp_common ? *state.ytdlp_common : process_ytdlp_common_args();
  auto documents = ytdlp_search(*state.ytdlp_path, fmt::format("ytsearch{}:{}", n, q), common, std::move(stop));
  if (!documents) return error_page(documents.error().text());

  std::vector<SearchItem> items;
  for (const auto& doc : *documents) {
    if (auto item = ytdlp_entry_to_search_item(doc, state.origins.youtube_thumbnails)) items.push_back(std::move(*item));
  }
  std::unique_lock write(state.lock);
  return keyless_page(state.search_cache, key, std::move(items));
}

}  // namespace calyvane
