#pragma once
// Keeps a cache folder under a byte cap by deleting its oldest files. Never
// fails: what cannot be listed or deleted is skipped.
#include <cstdint>
#include <filesystem>
#include <functional>

namespace calyvane {

inline constexpr std::uint64_t kSeedThumbnailCap = 20971520;     // 20 MiB
inline constexpr std::uint64_t kRemoteThumbnailCap = 209715200;  // 200 MiB

struct PruneResult {
  std::uint64_t files_deleted = 0;
  std::uint64_t bytes_left = 0;
  bool operator==(const PruneResult&) const = default;
};

// Deletes a file; answers whether it is gone. Tests pass their own.
using RemoveFileFn = std::function<bool(const std::filesystem::path&)>;
bool remove_file(const std::filesystem::path& p);

// Only regular files directly in the folder count (no sub-folders, no
// symbolic links). Oldest first by last-write time; equal times keep the
// listing's order.
PruneResult prune_folder_to_cap(const std::filesystem::path& folder, std::uint64_t cap,
                                const RemoveFileFn& remove = remove_file);

}  // namespace calyvane
