#pragma once
// Every library entry is made here: the path and file checks in a fixed
// order, then duration and picture size from ffprobe and a 320-pixel-wide
// JPEG thumbnail from ffmpeg. A file ffprobe reads to the end and finds no
// video in (a download cut short, an audio file under a video name) is
// refused like a bad header: it could never be played. A probe that cannot
// run (no ffprobe, a time-out) and a failed thumbnail never fail the
// validation: the entry then has zeros and no thumbnail.
//
// Both programs run under a time limit, read nothing on standard input and
// may open local files only (the file protocol), so a crafted container
// cannot make them reach the network or hang the library.
#include <array>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/local_videos/library_state.hpp"
#include "commands/local_videos/local_video.hpp"
#include "core/error.hpp"

namespace calyvane::commands {

inline constexpr auto kVideoExtensions =
    std::to_array<std::string_view>({"mp4", "webm", "mkv", "avi", "mov", "wmv", "flv", "gif"});
// Parts of a path that mark Windows shortcuts and control-panel items.
inline constexpr auto kForbiddenNameParts = std::to_array<std::string_view>({".lnk.", ".url.", ".scf.", ".pif.", ".cpl."});
inline constexpr std::chrono::seconds kProbeTimeLimit{30};
inline constexpr std::chrono::seconds kThumbnailTimeLimit{60};
inline constexpr int kThumbnailWidth = 320;

bool is_video_extension(std::string_view lowercase_ext);
// The first forbidden part found in the lower-cased text, in list order.
std::optional<std::string_view> forbidden_name_part(std::string_view text);

struct ProbeResult {
  double duration = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Reads ffprobe's JSON; anything unusable gives zeros (a non-finite or
// negative duration included).
ProbeResult parse_probe_output(std::string_view json_text);

struct ProbeAnswer {
  enum class Kind {
    Read,        // ffprobe read the file; `result` holds what it found
    Unreadable,  // ffprobe ran to its end and could not read the file
    NotRun,      // ffprobe could not start or ran out of time
  };
  Kind kind = Kind::NotRun;
  ProbeResult result;
  // Read, with a picture: the file holds a video ffmpeg can decode.
  bool has_video() const { return kind == Kind::Read && result.width > 0 && result.height > 0; }
};
ProbeAnswer probe_video(const FfmpegTools& tools, const std::filesystem::path& file);
// The seek time of the thumbnail: a tenth of the duration, two decimals.
std::string thumbnail_seek_time(double duration);
// Runs ffmpeg for the thumbnail; true when it exited successfully.
bool make_thumbnail(const FfmpegTools& tools, const std::filesystem::path& file, double duration,
                    const std::filesystem::path& thumbnail);

// The checks of a file that is already known to lie inside the allowed
// folders (`canonical` is its canonical path, `path_text` what was given):
// a UTF-8 name, an extension of the list, no shortcut or control-panel name
// part, a header of a video container. Answers the lower-case extension.
Result<std::string> check_video_file(const std::filesystem::path& canonical, std::string_view path_text);

Result<LocalVideo> validate_and_probe_video(std::string_view path_text, const std::vector<std::filesystem::path>& roots,
                                            const std::optional<FfmpegTools>& tools,
                                            const std::filesystem::path& thumbnails_dir);

// Validation against the library's roots and tools, then insert and save
// (a failed save leaves no entry and no thumbnail). The caller holds the
// write lock.
Result<LocalVideo> add_probed_video(LocalLibrary& library, std::string_view path_text);

// Replaces an entry's title (at most 500 bytes, no control characters but
// TAB, LF and CR) and saves. The caller holds the write lock.
Result<LocalVideo> set_video_title(LocalLibrary& library, std::string_view id, std::string_view title);

}  // namespace calyvane::commands
