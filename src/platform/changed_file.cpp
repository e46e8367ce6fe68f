#include "platform/changed_file.hpp"

#include <algorithm>

namespace calyvane::platform {

std::optional<std::string> ChangedFileReader::read_if_changed(const std::filesystem::path& path,
                                                              std::int64_t now_ns) {
  if (path != path_) {
    path_ = path;
    stamp_.reset();
  }
  const auto before = file_stamp(path);
  if (!before) {
    stamp_.reset();
    return std::nullopt;
  }
  if (stamp_ && *stamp_ == *before) return std::nullopt;
  auto text = read_whole_file(path);
  if (!text) {
    stamp_.reset();
    return std::nullopt;
  }
  // The stamp stands for what was read only when the file did not change
  // under the read, and only once no later write can hide behind it.
  const auto after = file_stamp(path);
  const auto newest = std::max(before->modified_ns, before->changed_ns);
  const auto settle = std::chrono::duration_cast<std::chrono::nanoseconds>(kSettleTime).count();
  if (after && *after == *before && now_ns - newest >= settle) {
    stamp_ = *before;
  } else {
    stamp_.reset();
  }
  return std::move(*text);
}

}  // namespace calyvane::platform
