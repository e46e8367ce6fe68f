#pragma once
// The first-bytes test every file passes before ffprobe, ffmpeg or the
// player see it: a document or program that merely carries a video
// extension never gets further.
#include <filesystem>
#include <string_view>

namespace calyvane::commands {

inline constexpr std::size_t kVideoHeaderSize = 12;

// True when `header` (at least 12 bytes) starts like GIF, AVI, an ISO or
// QuickTime file, ASF, Matroska/WebM or FLV.
bool matches_video_header(std::string_view header);

// The test on the first 12 bytes of a regular file; false for anything that
// cannot be read, is shorter, or is not a regular file (a FIFO is never
// waited on).
bool sniff_video_header(const std::filesystem::path& path);

}  // namespace calyvane::commands
