#pragma once
// Small real video files made by ffmpeg (a test pattern, 160x120, 0.3 s),
// one per container the library accepts. Made once per process into a
// temporary folder and shared by every test that asks.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace calyvane::testing {

inline constexpr int kClipWidth = 160;
inline constexpr int kClipHeight = 120;

// The extensions the clips exist for: mp4 mov mkv webm avi wmv flv gif.
const std::vector<std::string>& clip_extensions();

// The folder holding "clip.<ext>" for every extension; fails the calling
// test (and answers an empty path) when ffmpeg cannot make them.
const std::filesystem::path& fixture_clips();

// Makes one clip of the extension at `target` (`rate` frames per second);
// true on success.
bool make_clip(const std::filesystem::path& target, std::string_view ext, double seconds = 0.3, int rate = 10);

// The width ffprobe reports for the first video stream of a file, -1 on
// failure (used to read thumbnails back).
int probe_width(const std::filesystem::path& file);

// The duration in seconds ffprobe reports for a file, -1 on failure.
double probe_seconds(const std::filesystem::path& file);

// HLS renditions made once per process by ffmpeg: 4 s of the test pattern
// (160x120, 10 frames per second, a key frame every second) in 1 s
// segments, listed by "v.m3u8".
enum class HlsKind {
  Segments,    // "seg0.ts" .. "seg3.ts"
  ByteRanges,  // one file, "v.ts", listed as four byte ranges of it
  Aes128,      // "seg0.ts" .. "seg3.ts" encrypted with AES-128; the playlist
               // names the key "KEY-URI", the key is "key/k.bin"
};
// The folder of a rendition; fails the calling test (and answers an empty
// path) when ffmpeg cannot make it.
const std::filesystem::path& hls_rendition(HlsKind kind = HlsKind::Segments);

}  // namespace calyvane::testing
