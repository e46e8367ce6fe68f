#pragma once
// YouTube search without an API key: yt-dlp's flat search ("ytsearch{n}:"
// and the query), one JSON document per result line, in the keyless page
// form.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "services/youtube/search_results.hpp"
#include "services/youtube/youtube_state.hpp"

namespace calyvane {

inline constexpr std::size_t kYtdlpSearchMaxBytes = 500;

// One yt-dlp entry; nothing without a text "id". `thumbnail_origin` builds
// the fallback thumbnail "{origin}/vi/{id}/mqdefault.jpg".
std::optional<SearchItem> ytdlp_entry_to_search_item(const nlohmann::json& entry, std::string_view thumbnail_origin);

// Runs "--dump-json --flat-playlist --no-warnings {s}" (60 s) and answers
// the documents of the output lines (blank and unreadable lines skipped),
// at most `max_documents` of them: the lines after those are not read.
// E_QUERY_INVALID for a search text that is empty, above 500 bytes or holds
// a character a command line must not carry.
Result<std::vector<nlohmann::json>> ytdlp_search(const std::filesystem::path& ytdlp, std::string_view search,
                                                 YtdlpCommonArgs& common, std::stop_token stop = {},
                                                 std::size_t max_documents = SIZE_MAX);

// The search; never fails: every failure is an error page (never cached).
SearchPage youtube_search_no_api(YouTubeState& state, std::string_view query, std::optional<std::uint32_t> max_results,
                                 std::stop_token stop = {});

}  // namespace calyvane
