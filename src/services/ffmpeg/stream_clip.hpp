#pragma once
// A section of an online video fetched straight from its stream URLs: ffmpeg
// seeks inside each HTTP input by range requests ("-ss" before "-i") and
// copies the section without re-encoding.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "services/ffmpeg/ffmpeg_run.hpp"

namespace calyvane {

std::vector<std::string> stream_clip_args(const std::string& video_url, const std::optional<std::string>& audio_url,
                                          const std::filesystem::path& output, double start, double duration);

// Failures: E_CLIP_DURATION_INVALID, E_DIR_CREATE, E_FFMPEG_SPAWN,
// E_DOWNLOAD_STALLED ("120s" on silence, without detail when ffmpeg does not
// exit after its output ended), E_VIDEO_PROCESS, E_OUTPUT_EMPTY. A success
// ends with a sample of 100 percent.
Result<void> run_stream_clip(const std::filesystem::path& ffmpeg, const std::string& video_url,
                             const std::optional<std::string>& audio_url, const std::filesystem::path& output,
                             double start, double duration, ClipProgressSender* sender,
                             const FfmpegLimits& limits = {});

}  // namespace calyvane
