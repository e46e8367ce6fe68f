#pragma once
// YouTube search through the Data API v3 with the user's key: one page of
// the search resource, then the durations of its videos from the videos
// resource, as a search page with the API's page token. The state's write
// lock is held across both requests, so two identical searches started
// together cost one request: the second finds the first one's page.
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "services/http/http_error.hpp"
#include "services/youtube/search_results.hpp"
#include "services/youtube/youtube_state.hpp"

namespace calyvane {

inline constexpr std::size_t kApiErrorBodyChars = 200;

using DurationTable = std::unordered_map<std::string, std::string>;

// E_NET_TIMEOUT, E_NET_CONNECT or E_NET_REQUEST (no detail), logged as a
// warning with the client's text.
AppError map_api_request_error(const http::HttpError& error);
std::vector<std::string> collect_video_ids(const nlohmann::json& items);
std::optional<SearchItem> api_item_to_search_item(const nlohmann::json& element, const DurationTable& durations);

// Never fails: every failure is an error page (never cached).
SearchPage youtube_search(YouTubeState& state, std::string_view query, const std::optional<std::string>& page_token,
                          std::optional<std::uint32_t> max_results, std::stop_token stop = {});

}  // namespace calyvane
