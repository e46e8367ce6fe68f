#pragma once
// A span of a video turned into an animated GIF in one ffmpeg run: the
// frames resampled and scaled, a palette built from the differences between
// frames, and the frames mapped onto it with a Bayer ordered dither.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "services/ffmpeg/ffmpeg_run.hpp"

namespace calyvane {

struct GifOptions {
  std::optional<std::uint32_t> width;  // none: the source's width
  std::uint8_t fps = 10;
  std::uint8_t quality = 90;  // reported only
};

// "[0:v] fps=<fps>:start_time=0,<scale>,split [a][b]; [a] palettegen=... [p];
// [b] [p] paletteuse=...". The frames are counted from the start of the
// span: a source whose first frame after the seek lies a little past it
// would otherwise lose the span's first frame (24 of 25 for a second at 25
// frames per second).
std::string gif_filter_graph(const GifOptions& options);

// The arguments after the program. The input is a local file and ffmpeg may
// open it through the file protocol only, so a crafted container cannot
// make it fetch anything else.
std::vector<std::string> gif_export_args(const std::filesystem::path& input, const std::filesystem::path& output,
                                         double start, double duration, const GifOptions& options);

// Renders [start, start + duration) of `input` into `output` and answers the
// output path. Failures: E_CLIP_DURATION_INVALID, E_DIR_CREATE,
// E_FFMPEG_SPAWN, E_DOWNLOAD_STALLED "120s", E_PROC_WAIT "gif export
// timeout", E_VIDEO_PROCESS, E_OUTPUT_EMPTY. The caller removes a partial
// output (remove_partial_output) and closes the channel afterwards.
Result<std::filesystem::path> run_gif_export(const std::filesystem::path& ffmpeg, const std::filesystem::path& input,
                                             const std::filesystem::path& output, double start, double duration,
                                             ClipProgressSender* sender, const GifOptions& options,
                                             const FfmpegLimits& limits = {});

}  // namespace calyvane
