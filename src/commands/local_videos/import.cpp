// Adding one file: in place when it lies in the allowed folders, otherwise
// as a copy in the library folder under a safe name not yet taken.
//
// A copy is written under a hidden temporary name that neither the scan nor
// the folder watcher looks at, and only then moved to its final name by a
// rename that never replaces: two imports of the same name at the same time
// each get a name of their own, and no half-written file is ever visible
// under a video name. The temporary name carries the process id, so a start
// after a kill removes what no running import writes any more.
//
// An entry whose index cannot be saved is not kept: the command fails and
// leaves neither the copy nor the thumbnail behind.
#include <fmt/format.h>

#include "commands/local_videos/local_videos.hpp"
#include "commands/local_videos/path_checks.hpp"
#include "core/file_name.hpp"
#include "core/text_case.hpp"
#include "core/utf8.hpp"
#include "core/uuid.hpp"
#include "logging/log.hpp"
#include "platform/files.hpp"

namespace calyvane::commands {

namespace fs = std::filesystem;

namespace {

struct LibrarySnapshot {
  fs::path library_dir;
  fs::path thumbnails_dir;
  std::optional<FfmpegTools> tools;
  std::vector<fs::path> roots;
};

LibrarySnapshot snapshot(LocalVideosState& state) {
  std::shared_lock lock(state.lock);
  const auto& lib = state.library;
  return {lib.library_dir, lib.thumbnails_dir, lib.tools, allowed_roots(lib.library_dir)};
}

Result<LocalVideo> insert_entry(LocalVideosState& state, LocalVideo video) {
  std::unique_lock lock(state.lock);
  if (auto saved = insert_library_entry(state.library, video); !saved) {
    remove_unkept_thumbnail(state.library.thumbnails_dir, video);
    return std::unexpected(saved.error());
  }
  return video;
}

// Copies `source` to a hidden name in `folder`, then gives it the first free
// candidate name. Answers the final path.
Result<fs::path> copy_under_free_name(const fs::path& source, const fs::path& folder, const std::string& base,
                                      const std::string& ext) {
  const fs::path temp =
      folder / fmt::format(".{}.{}{}", new_uuid_v4(), platform::current_process_id(), kImportPartSuffix);
  std::error_code ec;
  if (!fs::copy_file(source, temp, fs::copy_options::none, ec) || ec) {
    fs::remove(temp, ec);
    return fail_coded("E_IO", ec ? ec.message() : std::string("copy failed"));
  }
  for (std::uint64_t n = 0;; ++n) {
    const fs::path target = folder / import_candidate_name(base, ext, n);
    const auto moved = platform::rename_no_replace(temp, target);
    if (!moved) return target;
    if (moved != std::errc::file_exists) {
      fs::remove(temp, ec);
      return fail_coded("E_IO", moved.message());
    }
  }
}

}  // namespace

std::optional<AppError> import_size_error(std::uint64_t size) {
  if (size <= kMaxImportBytes) return std::nullopt;
  return AppError::coded("E_IO", fmt::format("file too large for import: {} bytes", size));
}

std::string import_candidate_name(std::string_view base, std::string_view ext, std::uint64_t n) {
  if (n == 0) return fmt::format("{}.{}", base, ext);
  return fmt::format("{} ({}).{}", base, n, ext);
}

Result<LocalVideo> add_local_file_body(LocalVideosState& state, std::string_view path_text) {
  const auto lib = snapshot(state);
  CALYVANE_TRY(auto video, validate_and_probe_video(path_text, lib.roots, lib.tools, lib.thumbnails_dir));
  return insert_entry(state, std::move(video));
}

Result<nlohmann::json> add_local_file(LocalVideosState& state, std::string_view file_path) {
  CALYVANE_TRY(auto video, add_local_file_body(state, file_path));
  return nlohmann::json(local_video_json(video));
}

Result<nlohmann::json> import_local_file(LocalVideosState& state, std::string_view file_path) {
  auto canonical = canonical_path(fs::path(trim_unicode(file_path)));
  if (!canonical) return fail_coded("E_PATH_RESOLVE", canonical.error().message());
  std::error_code ec;
  if (!fs::is_regular_file(*canonical, ec)) return fail_coded("E_FILE_NOT_FOUND", "");

  if (is_within_roots(*canonical, snapshot(state).roots)) return add_local_file(state, file_path);

  const std::string ext = lowercase_extension(*canonical).value_or("");
  if (!is_video_extension(ext)) return fail_coded("E_FILE_UNSUPPORTED", "." + ext);
  if (auto part = forbidden_name_part(file_path)) return fail_coded("E_PATH_FORBIDDEN", *part);
  const auto size = fs::file_size(*canonical, ec);
  if (ec) return fail_coded("E_IO", ec.message());
  if (auto refused = import_size_error(size)) return fail(*refused);

  const fs::path folder = snapshot(state).library_dir;
  fs::create_directories(folder, ec);
  if (ec) return fail_coded("E_DIR_CREATE", ec.message());

  const std::string stem = canonical->stem().native();
  const std::string base = sanitize_filename(utf8::is_valid(stem) ? std::string_view(stem) : "video");
  CALYVANE_TRY(auto copy, copy_under_free_name(*canonical, folder, base, ext));

  const auto lib = snapshot(state);
  auto video = validate_and_probe_video(copy.native(), lib.roots, lib.tools, lib.thumbnails_dir);
  if (!video) {
    fs::remove(copy, ec);
    log::warnf(kLocalVideosTarget, "imported copy failed validation and was deleted: {}", video.error().text());
    return fail(video.error());
  }
  auto kept = insert_entry(state, std::move(*video));
  if (!kept) {
    fs::remove(copy, ec);
    return std::unexpected(kept.error());
  }
  return nlohmann::json(local_video_json(*kept));
}

}  // namespace calyvane::commands
