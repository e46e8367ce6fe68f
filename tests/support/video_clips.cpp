#include "support/video_clips.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/process.hpp"
#include "support/temp_dir.hpp"

namespace calyvane::testing {

namespace fs = std::filesystem;

const std::vector<std::string>& clip_extensions() {
  static const std::vector<std::string> exts = {"mp4", "mov", "mkv", "webm", "avi", "wmv", "flv", "gif"};
  return exts;
}

bool make_clip(const fs::path& target, std::string_view ext, double seconds, int rate) {
  std::vector<std::string> codec;
  if (ext == "mp4" || ext == "mov") {
    codec = {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"};
  } else if (ext == "webm") {
    codec = {"-c:v", "libvpx", "-deadline", "realtime", "-b:v", "200k"};
  } else if (ext == "wmv") {
    codec = {"-c:v", "wmv2"};
  } else if (ext == "flv") {
    codec = {"-c:v", "flv"};
  } else if (ext == "gif") {
    codec = {"-c:v", "gif"};
  } else {
    codec = {"-c:v", "mpeg4"};
  }
  std::vector<std::string> args = {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                   fmt::format("testsrc=size={}x{}:rate={}:duration={}", kClipWidth, kClipHeight,
                                               rate, seconds)};
  args.insert(args.end(), codec.begin(), codec.end());
  args.push_back(target.string());
  platform::RunOptions options;
  options.time_limit = std::chrono::seconds(60);
  auto run = platform::run_process(platform::ProcessSpec{"ffmpeg", args, {}, {}}, options);
  return run && run->status.success() && fs::exists(target);
}

const fs::path& fixture_clips() {
  static TempDir dir;
  static const bool made = [] {
    for (const auto& ext : clip_extensions()) {
      if (!make_clip(dir / ("clip." + ext), ext)) return false;
    }
    return true;
  }();
  if (!made) ADD_FAILURE() << "ffmpeg could not make the fixture clips";
  return dir.path();
}

int probe_width(const fs::path& file) {
  platform::RunOptions options;
  options.time_limit = std::chrono::seconds(30);
  auto run = platform::run_process(
      platform::ProcessSpec{"ffprobe", {"-v", "quiet", "-print_format", "json", "-show_streams", file.string()}, {}, {}},
      options);
  if (!run || !run->status.success()) return -1;
  auto j = nlohmann::json::parse(run->out, nullptr, false);
  if (!j.is_object() || !j.contains("streams") || j["streams"].empty()) return -1;
  return j["streams"][0].value("width", -1);
}

}  // namespace calyvane::testing
