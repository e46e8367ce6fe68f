/*
 * Turns a given path into a library entry and keeps the index in step with it. Validation goes
 * from the path text to the file's place, name and first bytes, and only a file that passes all of
 * these is handed to ffprobe and then ffmpeg, by its canonical path. That part changes no library
 * state; `add_probed_video` and `set_video_title` do, and each cleans up after a failed save.
 */
#include "commands/local_videos/validation.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "commands/local_videos/path_checks.hpp"
#include "commands/local_videos/video_header.hpp"
#include "core/text_case.hpp"
#include "core/utf8.hpp"
#include "core/uuid.hpp"
#include "platform/process.hpp"

namespace calyvane::commands {

namespace fs = std::filesystem;

namespace {

// Zero stands for a size that is missing or unusable, which `has_video` later counts as no
// picture.
std::uint32_t dimension(const nlohmann::json& stream, const char* key) {
  auto it = stream.find(key);
  if (it == stream.end() || !it->is_number_integer()) return 0;
  // The parser stores non-negative integers as unsigned, so 1920 passes, while -1 falls through to
  // 0. 4294967296, one above the 32-bit maximum, gives 0 instead of wrapping.
  if (it->is_number_unsigned()) {
    auto v = it->get<std::uint64_t>();
    return v <= std::numeric_limits<std::uint32_t>::max() ? static_cast<std::uint32_t>(v) : 0;
  }
  return 0;
}

// A clock set before 1970 gives 0, not the huge number a negative count would become when cast.
std::uint64_t unix_seconds_now() {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  return s.count() > 0 ? static_cast<std::uint64_t>(s.count()) : 0;
}

platform::RunOptions limited(std::chrono::seconds limit) {
  platform::RunOptions o;
  o.time_limit = limit;
  o.output_cap = 4u * 1024u * 1024u;
  return o;
}

}  // namespace

bool is_video_extension(std::string_view ext) {
  return std::find(kVideoExtensions.begin(), kVideoExtensions.end(), ext) != kVideoExtensions.end();
}

// Matches anywhere in the text, dots included: "clip.lnk.mp4" gives ".lnk.", while "clip.lnk" has
// no closing dot and passes. The answer views the constant list, not the local `lower`, so it
// outlives the call.
std::optional<std::string_view> forbidden_name_part(std::string_view text) {
  const std::string lower = lowercase_unicode(text);
  for (auto part : kForbiddenNameParts) {
    if (lower.find(part) != std::string::npos) return part;
  }
  return std::nullopt;
}

ProbeResult parse_probe_output(std::string_view json_text) {
  ProbeResult out;
  // With exceptions turned off, malformed text parses to a discarded value, which is not an object
  // and so leaves the zeros.
  nlohmann::json root = nlohmann::json::parse(json_text, nullptr, false);
  if (!root.is_object()) return out;
  if (auto f = root.find("format"); f != root.end() && f->is_object()) {
    // ffprobe writes the duration as a JSON string, such as "12.5"; a plain number is ignored.
    if (auto d = f->find("duration"); d != f->end() && d->is_string()) {
      const auto& text = d->get_ref<const std::string&>();
      try {
        std::size_t used = 0;
        double v = std::stod(text, &used);
        // `stod` stops at the first character it cannot use, so "12.5s" uses 4 of 5 and is
        // refused. It also accepts "inf" and "nan", hence the finite test. Text like "N/A" throws,
        // and the duration stays 0.
        if (used == text.size() && std::isfinite(v) && v >= 0) out.duration = v;
      } catch (const std::exception&) {
      }
    }
  }
  if (auto s = root.find("streams"); s != root.end() && s->is_array()) {
    // The first video stream decides: later ones are not consulted, even when its size is
    // unusable.
    for (const auto& stream : *s) {
      auto type = stream.find("codec_type");
      // On a value that is not an object `find` returns the end iterator and does not throw, so it
      // may come before the type test.
      if (!stream.is_object() || type == stream.end() || *type != "video") continue;
      out.width = dimension(stream, "width");
      out.height = dimension(stream, "height");
      break;
    }
  }
  return out;
}

ProbeAnswer probe_video(const FfmpegTools& tools, const fs::path& file) {
  platform::ProcessSpec spec{tools.ffprobe,
                             {"-v", "quiet", "-print_format", "json", "-show_format", "-show_streams",
                              "-protocol_whitelist", "file", file.native()},
                             {},
                             {}};
  auto run = platform::run_process(spec, limited(kProbeTimeLimit));
  // Killed by a signal (out of memory, a crash) says nothing about the file.
  if (!run || run->status.signal != 0) return {};
  // A failing exit or output that is not JSON is a verdict on the file, unlike the empty answer
  // above, whose kind stays `NotRun`.
  if (!run->status.success() || !nlohmann::json::accept(run->out)) return {ProbeAnswer::Kind::Unreadable, {}};
  return {ProbeAnswer::Kind::Read, parse_probe_output(run->out)};
}

// 125 seconds give "12.50"; an unknown duration gives "0.00", the start of the file.
std::string thumbnail_seek_time(double duration) {
  if (!std::isfinite(duration) || duration < 0) duration = 0;
  return fmt::format("{:.2f}", duration / 10.0);
}

bool make_thumbnail(const FfmpegTools& tools, const fs::path& file, double duration, const fs::path& thumbnail) {
  std::error_code ec;
  fs::create_directories(thumbnail.parent_path(), ec);
  if (ec) return false;
  // `-ss` stands before `-i` so that ffmpeg seeks in the input instead of decoding everything up
  // to that point. The height of -1 keeps the proportions: 1920x1080 becomes 320x180. `-y` is
  // needed because, without standard input, ffmpeg could not ask about overwriting.
  platform::ProcessSpec spec{tools.ffmpeg,
                             {"-nostdin", "-y", "-ss", thumbnail_seek_time(duration), "-protocol_whitelist", "file",
                              "-i", file.native(), "-vframes", "1", "-vf", fmt::format("scale={}:-1", kThumbnailWidth),
                              "-q:v", "2", thumbnail.native()},
                             {},
                             {}};
  auto run = platform::run_process(spec, limited(kThumbnailTimeLimit));
  return run && run->status.success();
}

// The header comes last, so the file is opened only once its name has passed. The extension is
// taken from the canonical path: a link "clip.mp4" to "notes.txt" is judged as "txt".
Result<std::string> check_video_file(const fs::path& canonical, std::string_view path_text) {
  // A name that is not valid UTF-8 could not be stored and reopened.
  if (!utf8::is_valid(canonical.native())) return fail_coded("E_FILE_UNSUPPORTED", "");
  auto ext = lowercase_extension(canonical);
  if (!ext) return fail_coded("E_FILE_UNSUPPORTED", "");
  if (!is_video_extension(*ext)) return fail_coded("E_FILE_UNSUPPORTED", "." + *ext);
  if (auto part = forbidden_name_part(path_text)) return fail_coded("E_PATH_FORBIDDEN", *part);
  if (!sniff_video_header(canonical)) return fail_coded("E_FILE_BAD_HEADER", "." + *ext);
  return *ext;
}

Result<LocalVideo> validate_and_probe_video(std::string_view path_text, const std::vector<fs::path>& roots,
                                            const std::optional<FfmpegTools>& tools, const fs::path& thumbnails_dir) {
  if (path_text.empty()) return fail_coded("E_PATH_EMPTY", "");
  CALYVANE_TRY_VOID(reject_unsafe_path(path_text));
  const fs::path given(path_text);
  std::error_code ec;
  // Any error in reading the status, not just a missing file, is answered as not found.
  if (fs::status(given, ec).type() == fs::file_type::not_found || ec) return fail_coded("E_FILE_NOT_FOUND", "");
  auto canonical = canonical_path(given);
  if (!canonical) return fail_coded("E_PATH_RESOLVE", canonical.error().message());
  // Tested on the canonical path, because a link inside a root may lead out of it.
  if (!is_within_roots(*canonical, roots)) return fail_coded("E_PATH_OUTSIDE_ROOTS", roots_text(roots));
  CALYVANE_TRY(auto ext, check_video_file(*canonical, path_text));

  LocalVideo video;
  video.id = new_uuid_v4();
  video.file_name = canonical->filename().native();
  // On failure `file_size` returns the largest value of its type, so the error is checked and 0
  // stored; the entry is still made.
  const auto size = fs::file_size(*canonical, ec);
  video.file_size = ec ? 0 : size;
  if (tools) {
    const auto answer = probe_video(*tools, *canonical);
    // `NotRun` passes with zeros, so the thumbnail is then tried at "0.00". An audio file that was
    // read has size 0x0 and is refused.
    if (answer.kind != ProbeAnswer::Kind::NotRun && !answer.has_video())
      return fail_coded("E_FILE_BAD_HEADER", "." + ext);
    const auto& probe = answer.result;
    video.duration = probe.duration;
    video.width = probe.width;
    video.height = probe.height;
    const auto thumb = thumbnails_dir / (video.id + ".jpg");
    if (make_thumbnail(*tools, *canonical, video.duration, thumb)) video.thumbnail = display_path(thumb);
  }
  const std::string stem = canonical->stem().native();
  video.title = stem.empty() ? video.file_name : stem;
  video.format = ext;
  video.file_path = display_path(*canonical);
  video.added_at = unix_seconds_now();
  return video;
}

Result<LocalVideo> add_probed_video(LocalLibrary& library, std::string_view path_text) {
  CALYVANE_TRY(auto video,
               validate_and_probe_video(path_text, allowed_roots(library.library_dir), library.tools,
                                        library.thumbnails_dir));
  // The thumbnail is already on disk at this point, so a failed save must remove it too.
  if (auto saved = insert_library_entry(library, video); !saved) {
    remove_unkept_thumbnail(library.thumbnails_dir, video);
    return std::unexpected(saved.error());
  }
  return video;
}

Result<LocalVideo> set_video_title(LocalLibrary& library, std::string_view id, std::string_view title) {
  constexpr std::size_t kMaxTitleBytes = 500;
  // The limit counts bytes: "é" takes two, so 250 of them fill it.
  if (title.size() > kMaxTitleBytes) return fail_coded("E_TITLE_INVALID", "");
  // Checked by code point, since the bytes of ordinary letters can fall in the range 0x80 to 0x9F:
  // "À" is C3 80 in UTF-8.
  for (char32_t c : utf8::decode_lossy(title)) {
    const bool allowed_control = c == U'\t' || c == U'\n' || c == U'\r';
    if (!allowed_control && (c <= 0x1F || (c >= 0x7F && c <= 0x9F))) return fail_coded("E_TITLE_INVALID", "");
  }
  auto it = library.videos.find(std::string(id));
  if (it == library.videos.end()) return fail_coded("E_VIDEO_NOT_FOUND", "");
  // The old title is kept so that a failed save can put it back and memory still agrees with the
  // saved index.
  std::string previous = std::exchange(it->second.title, std::string(title));
  if (auto saved = save_library_index(library); !saved) {
    it->second.title = std::move(previous);
    return std::unexpected(saved.error());
  }
  return it->second;
}

}  // namespace calyvane::commands
