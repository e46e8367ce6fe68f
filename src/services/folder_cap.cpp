/*
 * Lists a folder's regular files, adds up their sizes and, when the sum exceeds the cap, deletes
 * from the oldest until it fits. A folder that cannot be opened gives a zero result, and a file
 * whose size or time cannot be read is left out of the sum.
 */
#include "services/folder_cap.hpp"

#include <algorithm>
#include <system_error>
#include <vector>

namespace calyvane {

namespace fs = std::filesystem;

bool remove_file(const fs::path& p) {
  std::error_code ec;
  return fs::remove(p, ec) && !ec;
}

PruneResult prune_folder_to_cap(const fs::path& folder, std::uint64_t cap, const RemoveFileFn& remove) {
  struct Entry {
    fs::file_time_type written;
    std::uint64_t size;
    fs::path path;
  };
  std::vector<Entry> entries;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return {};
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code entry_ec;
    // symlink_status: a link is never followed, counted or deleted.
    if (!fs::is_regular_file(it->symlink_status(entry_ec)) || entry_ec) continue;
    auto size = it->file_size(entry_ec);
    if (entry_ec) continue;
    auto written = it->last_write_time(entry_ec);
    if (entry_ec) continue;
    entries.push_back({written, size, it->path()});
  }
  if (entries.empty()) return {};

  std::uint64_t total = 0;
  for (const auto& e : entries) total += e.size;
  if (total <= cap) return {0, total};

  std::ranges::stable_sort(entries, {}, &Entry::written);
  PruneResult result{0, total};
  for (const auto& e : entries) {
    // With a cap of 100 and sizes 50, 40 and 30 from the oldest, the total falls from 120 to 70
    // and one file goes. A failed removal leaves the total unchanged, so the next file is tried.
    if (result.bytes_left <= cap) break;
    if (!remove(e.path)) continue;
    result.bytes_left -= std::min(result.bytes_left, e.size);
    ++result.files_deleted;
  }
  return result;
}

}  // namespace calyvane
