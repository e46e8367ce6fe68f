/*
 * Adapts the search and API key services to the command layer by converting their results to
 * `nlohmann::json`. The searches wrap the page they get as a successful answer, whereas the key
 * commands pass a service failure on to the caller. All of them work on the `YouTubeState` the
 * caller supplies.
 */
#include "commands/youtube.hpp"

#include "services/youtube/api_key.hpp"
#include "services/youtube/api_search.hpp"
#include "services/youtube/keyless_search.hpp"
#include "services/youtube/rutube_search.hpp"
#include "services/youtube/youtube_state.hpp"

namespace calyvane::commands {

namespace {

// The page in its own key order, as the command layer carries it.
nlohmann::json page_answer(const SearchPage& page) { return nlohmann::json::parse(search_page_to_json(page).dump()); }

}  // namespace

Result<nlohmann::json> youtube_search_no_api(YouTubeState& state, std::string_view query,
                                             std::optional<std::uint32_t> max_results) {
  // The `calyvane::` prefix selects the service function; without it this command, which has the
  // same name and parameters, would be a candidate too.
  return page_answer(calyvane::youtube_search_no_api(state, query, max_results));
}

Result<nlohmann::json> rutube_search(YouTubeState& state, std::string_view query,
                                     std::optional<std::uint32_t> max_results) {
  return page_answer(calyvane::rutube_search(state, query, max_results));
}

Result<nlohmann::json> youtube_search(YouTubeState& state, std::string_view query,
                                      const std::optional<std::string>& page_token,
                                      std::optional<std::uint32_t> max_results) {
  return page_answer(calyvane::youtube_search(state, query, page_token, max_results));
}

Result<nlohmann::json> youtube_set_api_key(YouTubeState& state, std::string_view key) {
  CALYVANE_TRY_VOID(set_youtube_api_key(state, key));
  return nlohmann::json(nullptr);
}

Result<nlohmann::json> youtube_get_api_key(YouTubeState& state) {
  CALYVANE_TRY(auto key, get_youtube_api_key(state));
  // No stored key is a success answered with null, which the front end can tell apart from a
  // failed read.
  return key ? nlohmann::json(*key) : nlohmann::json(nullptr);
}

Result<nlohmann::json> youtube_has_api_key(YouTubeState& state) {
  CALYVANE_TRY(bool has, has_youtube_api_key(state));
  return nlohmann::json(has);
}

}  // namespace calyvane::commands
