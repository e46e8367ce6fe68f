/*
 * Opens the pictures folder and lists stored images by reading the file system anew on each call,
 * with no state kept in between. Both listings walk one folder level without descending, filter by
 * extension and stem, and build JSON from what is left. A folder that cannot be read gives them an
 * empty object or null, while opening the pictures folder reports its failures as errors.
 */
#include "app/host_image_commands.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "core/utf8.hpp"
#include "logging/log.hpp"
#include "services/folder_cap.hpp"
#include "platform/data_dirs.hpp"
#include "platform/file_browser.hpp"

namespace calyvane::app {

namespace fs = std::filesystem;

namespace {

std::string path_text(const fs::path& p) { return utf8::make_lossy(p.native()); }

// Whole milliseconds since the Unix epoch; a time before it counts as 0.
std::uint64_t unix_millis(fs::file_time_type t) {
  using namespace std::chrono;
  const auto ms = duration_cast<milliseconds>(file_clock::to_sys(t).time_since_epoch()).count();
  // A negative count cast to unsigned would become a huge number and make a file dated before 1970
  // look like the newest one.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// The native name as text, or none when it is not valid UTF-8.
std::optional<std::string> name_text(const fs::path& p) {
  // Names that are not UTF-8 are turned away here, since they could serve neither as JSON keys nor
  // for the text comparisons of the listings.
  if (!utf8::is_valid(p.native())) return std::nullopt;
  return p.native();
}

}  // namespace

std::string version_tag() {
  std::string v = CALYVANE_APP_VERSION;
  for (char& c : v) {
    if (c == '.') c = '_';
  }
  return v;
}

Result<nlohmann::json> open_frames_folder(shell::Shell&) {
  const auto pictures = pictures_dir();
  if (!pictures) return fail_message("Pictures folder not found");
  std::error_code ec;
  // An existing folder is no error here, so repeated calls go straight on to opening it.
  fs::create_directories(*pictures, ec);
  if (ec) return fail(AppError::from_io(ec));
  CALYVANE_TRY_VOID(platform::open_in_explorer(pictures->native()));
  return nullptr;
}

Result<nlohmann::json> list_seed_thumbs(shell::Shell&) {
  std::error_code ec;
  fs::path folder = fs::absolute(local_data_dir() / kSeedThumbsFolder, ec);
  if (ec) folder = local_data_dir() / kSeedThumbsFolder;

  // Pruning comes before the listing, so the answer does not name files that the pruning has just
  // deleted.
  const PruneResult pruned = prune_folder_to_cap(folder, kSeedThumbnailCap);
  if (pruned.files_deleted > 0) {
    log::info("SKYBOX", fmt::format("seed thumbs pruned: {} file(s) removed", pruned.files_deleted));
  }

  // "<seed>.<version tag>.jpg": thumbnails of other versions are not listed
  // (the page draws them anew) but still count against the cap.
  const std::string tag = version_tag();
  nlohmann::json thumbs = nlohmann::json::object();
  fs::directory_iterator it(folder, ec);
  if (ec) return thumbs;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& p = it->path();
    if (p.extension() != ".jpg") continue;
    const auto stem = name_text(p.stem());
    if (!stem) continue;
    const auto dot = stem->rfind('.');
    // The tag holds no dots, so the last dot ends the seed even if the seed has dots itself. With
    // version 1.2.3, "42.1_2_3.jpg" has the stem "42.1_2_3" and gives the key "42"; a stem without
    // a dot or with an empty seed is passed over.
    if (dot == std::string::npos || dot == 0 || std::string_view(*stem).substr(dot + 1) != tag) continue;
    thumbs[stem->substr(0, dot)] = path_text(p);
  }
  return thumbs;
}

Result<nlohmann::json> latest_saved_frame(shell::Shell&) {
  const auto pictures = pictures_dir();
  if (!pictures) return nullptr;
  std::error_code ec;
  fs::directory_iterator it(*pictures, ec);
  if (ec) return nullptr;

  std::optional<fs::path> newest;
  std::uint64_t newest_ms = 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& p = it->path();
    if (p.extension() != ".png") continue;
    const auto stem = name_text(p.stem());
    if (!stem || !stem->starts_with("calyvane-")) continue;
    // A separate error code per file: one whose time cannot be read is skipped and the walk goes
    // on.
    std::error_code entry_ec;
    const auto written = it->last_write_time(entry_ec);
    if (entry_ec) continue;
    const std::uint64_t ms = unix_millis(written);
    // On equal times the file listed later wins.
    if (!newest || ms >= newest_ms) {
      newest = p;
      newest_ms = ms;
    }
  }
  if (!newest) return nullptr;
  return nlohmann::json{{"path", path_text(*newest)}, {"mtime_ms", newest_ms}};
}

}  // namespace calyvane::app
