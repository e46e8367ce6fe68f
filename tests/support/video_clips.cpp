/*
 * Makes small test videos with ffmpeg and measures files with ffprobe. fixture_clips runs
 * make_clip over clip_extensions, and hls_rendition runs make_hls for the requested kind. Both
 * keep the outcome in function statics, so a failed attempt is not repeated, though each later
 * call reports the failure again. The two probe functions read through ffprobe_json and give -1
 * when the run fails or the value is absent.
 */
#include "support/video_clips.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>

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

// ext selects only the codec; ffmpeg takes the container from the suffix of target, so the two
// must agree. The defaults, 0.3 s at 10 frames per second, give 3 frames.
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
    // mkv and avi land here, as does an extension not listed above.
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

namespace {

// The 4 s at 10 frames per second make 40 frames, and -g 10 puts a key frame at every tenth.
// Segments are cut at key frames, so -hls_time 1 yields four of them; -hls_list_size 0 keeps them
// all in the playlist.
bool make_hls(const fs::path& dir, HlsKind kind) {
  std::vector<std::string> args = {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                   fmt::format("testsrc=size={}x{}:rate=10:duration=4", kClipWidth, kClipHeight),
                                   "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g", "10",
                                   "-f", "hls", "-hls_time", "1", "-hls_list_size", "0"};
  if (kind == HlsKind::ByteRanges) {
    args.insert(args.end(), {"-hls_flags", "single_file"});
  } else {
    args.insert(args.end(), {"-hls_segment_filename", (dir / "seg%d.ts").string()});
  }
  if (kind == HlsKind::Aes128) {
    std::error_code ec;
    fs::create_directories(dir / "key", ec);
    std::ofstream(dir / "key" / "k.bin", std::ios::binary) << "0123456789abcdef";
    // The first line is the URI written into the playlist, the second the path ffmpeg reads the
    // key from. Each temporary stream closes at the end of its statement, before ffmpeg starts.
    std::ofstream(dir / "key" / "info") << "KEY-URI\n" << (dir / "key" / "k.bin").string() << "\n";
    args.insert(args.end(), {"-hls_key_info_file", (dir / "key" / "info").string()});
  }
  args.push_back((dir / "v.m3u8").string());
  platform::RunOptions options;
  options.time_limit = std::chrono::seconds(60);
  auto run = platform::run_process(platform::ProcessSpec{"ffmpeg", args, {}, {}}, options);
  return run && run->status.success() && fs::exists(dir / "v.m3u8");
}

}  // namespace

const fs::path& hls_rendition(HlsKind kind) {
  static TempDir dirs[3];
  static std::optional<bool> made[3];
  // Indexes both arrays, so a fourth HlsKind needs larger ones.
  const auto i = static_cast<std::size_t>(kind);
  // Empty means not tried yet, false means tried and failed.
  if (!made[i]) made[i] = make_hls(dirs[i].path(), kind);
  if (!*made[i]) {
    ADD_FAILURE() << "ffmpeg could not make the HLS rendition";
    static const fs::path none;
    return none;
  }
  return dirs[i].path();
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

namespace {

// What ffprobe prints as JSON with `show` ("-show_streams", "-show_format");
// not an object when it fails.
nlohmann::json ffprobe_json(const fs::path& file, const char* show) {
  platform::RunOptions options;
  options.time_limit = std::chrono::seconds(30);
  auto run = platform::run_process(
      platform::ProcessSpec{"ffprobe", {"-v", "quiet", "-print_format", "json", show, file.string()}, {}, {}}, options);
  if (!run || !run->status.success()) return {};
  // With exceptions off, bad JSON gives a discarded value, which is not an object either.
  return nlohmann::json::parse(run->out, nullptr, false);
}

}  // namespace

int probe_width(const fs::path& file) {
  const auto j = ffprobe_json(file, "-show_streams");
  if (!j.is_object() || !j.contains("streams") || j["streams"].empty()) return -1;
  return j["streams"][0].value("width", -1);
}

double probe_seconds(const fs::path& file) {
  const auto j = ffprobe_json(file, "-show_format");
  // ffprobe prints the duration as a string, such as "0.300000", hence the string test and strtod.
  if (!j.is_object() || !j.contains("format") || !j["format"].value("duration", nlohmann::json()).is_string()) return -1;
  return std::strtod(j["format"]["duration"].get<std::string>().c_str(), nullptr);
}

}  // namespace calyvane::testing
