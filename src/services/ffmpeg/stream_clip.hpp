#pragma once
// A section of an online video fetched from its stream URLs: ffmpeg seeks
// inside each HTTP input by range requests ("-ss" before "-i") and copies
// the section without re-encoding. ffmpeg reaches the streams only through
// a StreamRelay of the run, which fetches with the guarded HTTP client.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "services/ffmpeg/ffmpeg_run.hpp"
#include "services/http/client.hpp"

namespace calyvane {

// `input_options` come before each input's "-ss".
std::vector<std::string> stream_clip_args(const std::string& video_url, const std::optional<std::string>& audio_url,
                                          const std::filesystem::path& output, double start, double duration,
                                          const std::vector<std::string>& input_options = {});

// A clean run. ffmpeg ends cleanly past stream requests that failed under
// it (an HLS segment that cannot be fetched is skipped), so the file may
// hold less than asked; `stream_failure` is then what the relay met first,
// the reason to give when the file falls short.
struct StreamClipRun {
  std::optional<std::string> stream_failure;
};

// Failures: E_CLIP_DURATION_INVALID, E_DIR_CREATE, E_FFMPEG_SPAWN,
// E_DOWNLOAD_STALLED ("120s" on silence, without detail when ffmpeg does not
// exit after its output ended), E_VIDEO_PROCESS (with what the relay met
// when a stream request failed or was refused, also when that left no
// output), E_IO (the output could not be written), E_OUTPUT_EMPTY. A
// success ends with a sample of 100 percent. `client` is what the relay
// fetches with; none: the product's guarded client
// (stream_relay_client_config). `https_scheme`: see StreamRelay.
Result<StreamClipRun> run_stream_clip(const std::filesystem::path& ffmpeg, const std::string& video_url,
                                      const std::optional<std::string>& audio_url, const std::filesystem::path& output,
                                      double start, double duration, ClipProgressSender* sender,
                                      const FfmpegLimits& limits = {},
                                      const std::optional<http::ClientConfig>& client = std::nullopt,
                                      const std::string& https_scheme = "https");

}  // namespace calyvane
