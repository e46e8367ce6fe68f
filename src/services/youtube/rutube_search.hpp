#pragma once
// RuTube search through its public JSON API: one list of results, in the
// keyless page form; a result's video id is its page URL on RuTube.
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string_view>

#include <nlohmann/json.hpp>

#include "services/youtube/search_results.hpp"
#include "services/youtube/youtube_state.hpp"

namespace calyvane {

inline constexpr std::uint32_t kRutubeMaxPageSize = 50;

// One element of "results"; nothing when it has no usable id. `origin` is
// RuTube's web origin: a "video_url" is kept only on its host or a
// subdomain of it, otherwise the page URL is built from the id.
std::optional<SearchItem> parse_rutube_item(const nlohmann::json& element, std::string_view origin);

// The search; never fails: every failure is an error page (never cached).
SearchPage rutube_search(YouTubeState& state, std::string_view query, std::optional<std::uint32_t> max_results,
                         std::stop_token stop = {});

}  // namespace calyvane
