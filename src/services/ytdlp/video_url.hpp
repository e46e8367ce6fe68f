#pragma once
// What may be handed to yt-dlp as a video address, and the ids one video is
// known by whichever of its address forms was used.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace calyvane {

// Only HTTPS addresses of the YouTube and RuTube web hosts, or a yt-dlp
// search expression ("ytsearch..."), with none of the characters a shell or
// an option parser could make use of. Failure: E_URL_INVALID.
Result<void> validate_video_url(std::string_view text);

// The platform's id of a YouTube or RuTube address; "url-" and a stable
// 16-digit hash for other web addresses with a path; nothing otherwise, and
// nothing for an id holding "/", "\\" or ".." (ids become file names).
std::optional<std::string> extract_video_id(std::string_view text);

// The key of the online-video cache: a tag of up to four letters or digits
// of the host, "-", and the video id.
std::optional<std::string> online_video_id(std::string_view text);

// SipHash-1-3 with both keys zero over `bytes` followed by one 0xFF byte.
std::uint64_t video_url_hash(std::string_view bytes);

}  // namespace calyvane
