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

namespace calyvane::app {

namespace fs = std::filesystem;

namespace {

std::string path_text(const fs::path& p) { return utf8::make_lossy(p.native()); }

std::int64_t unix_millis(fs::file_time_type t) {
  using namespace std::chrono;
  return duration_cast<milliseconds>(file_clock::to_sys(t).time_since_epoch()).count();
}

}  // namespace

Result<nlohmann::json> list_seed_thumbs(shell::Shell&) {
  std::error_code ec;
  fs::path folder = fs::absolute(local_data_dir() / kSeedThumbsFolder, ec);
  if (ec) folder = local_data_dir() / kSeedThumbsFolder;

  const PruneResult pruned = prune_folder_to_cap(folder, kSeedThumbnailCap);
  if (pruned.files_deleted > 0) {
    log::info("SYSTEM", fmt::format("seed thumbs pruned: {} file(s) removed", pruned.files_deleted));
  }

  nlohmann::json thumbs = nlohmann::json::object();
  fs::directory_iterator it(folder, ec);
  if (ec) return thumbs;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec) || type_ec) continue;
    const fs::path& p = it->path();
    if (p.extension() != ".jpg" || p.stem().empty()) continue;
    thumbs[path_text(p.stem())] = path_text(p);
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
  std::int64_t newest_ms = 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code entry_ec;
    if (!it->is_regular_file(entry_ec) || entry_ec) continue;
    const fs::path& p = it->path();
    if (p.extension() != ".png" || !p.filename().native().starts_with("calyvane-")) continue;
    const auto written = it->last_write_time(entry_ec);
    if (entry_ec) continue;
    const std::int64_t ms = unix_millis(written);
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
