#pragma once
// The library's commands. Each takes the library's managed state and answers
// JSON (an entry, a list, a map, null) or an AppError.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "commands/local_videos/library_state.hpp"
#include "commands/local_videos/validation.hpp"
#include "core/error.hpp"

namespace calyvane::commands {

// The largest file an import copies: 8 GiB.
inline constexpr std::uint64_t kMaxImportBytes = 8ull * 1024 * 1024 * 1024;
// How many validations a scan runs at once.
inline constexpr std::size_t kScanParallelism = 4;

Result<nlohmann::json> get_all_local_videos(LocalVideosState& state);

// The in-place add shared by both add commands: no lock held while probing.
Result<LocalVideo> add_local_file_body(LocalVideosState& state, std::string_view path_text);
Result<nlohmann::json> add_local_file(LocalVideosState& state, std::string_view file_path);

// The refusal of a copy of `size` bytes, none when it may be copied.
std::optional<AppError> import_size_error(std::uint64_t size);
// "holiday.mp4" for n == 0, "holiday (n).mp4" after.
std::string import_candidate_name(std::string_view base, std::string_view ext, std::uint64_t n);
Result<nlohmann::json> import_local_file(LocalVideosState& state, std::string_view file_path);

Result<nlohmann::json> delete_local_video(LocalVideosState& state, std::string_view id, bool delete_from_disk);
Result<nlohmann::json> toggle_local_video_favorite(LocalVideosState& state, std::string_view id);

// The validation a scan runs per candidate (tests count what runs at once).
using ScanValidator = std::function<Result<LocalVideo>(const std::filesystem::path& file,
                                                       const std::vector<std::filesystem::path>& roots,
                                                       const std::optional<FfmpegTools>& tools,
                                                       const std::filesystem::path& thumbnails_dir)>;
Result<nlohmann::json> scan_local_videos_folder(LocalVideosState& state, const ScanValidator& validate = {});

Result<nlohmann::json> get_local_video_roots();
Result<nlohmann::json> add_local_video_root(LocalVideosState& state, std::string_view path);
Result<nlohmann::json> remove_local_video_root(LocalVideosState& state, std::string_view path);

Result<nlohmann::json> get_local_videos_folder(LocalVideosState& state);
Result<nlohmann::json> open_local_videos_folder(LocalVideosState& state);
Result<nlohmann::json> show_in_explorer(std::string_view path);
Result<nlohmann::json> check_ffmpeg_available(LocalVideosState& state);

}  // namespace calyvane::commands
