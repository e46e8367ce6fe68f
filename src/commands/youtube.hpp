#pragma once
// The front end's search commands. Each answers a search page; a failed
// search is a page carrying the error, never a failed command.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/error.hpp"

namespace calyvane {

struct YouTubeState;

namespace commands {

Result<nlohmann::json> youtube_search_no_api(YouTubeState& state, std::string_view query,
                                             std::optional<std::uint32_t> max_results);
Result<nlohmann::json> rutube_search(YouTubeState& state, std::string_view query,
                                     std::optional<std::uint32_t> max_results);
Result<nlohmann::json> youtube_search(YouTubeState& state, std::string_view query,
                                      const std::optional<std::string>& page_token,
                                      std::optional<std::uint32_t> max_results);
Result<nlohmann::json> youtube_set_api_key(YouTubeState& state, std::string_view key);
Result<nlohmann::json> youtube_get_api_key(YouTubeState& state);
Result<nlohmann::json> youtube_has_api_key(YouTubeState& state);

}  // namespace commands
}  // namespace calyvane
