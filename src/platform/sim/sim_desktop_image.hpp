#pragma once
// The desktop wallpaper setting of the simulated desktop: the image files the
// desktop can read, the path it shows, and failures on request. Setting a
// path the desktop cannot read fails with ERROR_FILE_NOT_FOUND, as Windows does.
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/win_desktop_image.hpp"

namespace calyvane::sim {

class SimDesktopImage final : public win::DesktopImage {
 public:
  static constexpr std::uint32_t kErrorFileNotFound = 2;

  void add_file(std::u16string path) {
    std::lock_guard lock(mu_);
    files_.insert(std::move(path));
  }
  // The path as stored (may hold units that are not valid UTF-16).
  void set_stored(std::u16string path) {
    std::lock_guard lock(mu_);
    current_ = std::move(path);
  }
  std::u16string current() const {
    std::lock_guard lock(mu_);
    return current_;
  }
  int calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }
  // The next call fails with `error`.
  void fail_next(std::uint32_t error) {
    std::lock_guard lock(mu_);
    fail_ = error;
  }

  int set_desk_wallpaper(const std::optional<std::u16string>& path, bool) override {
    std::lock_guard lock(mu_);
    ++calls_;
    if (fail_) {
      last_error_ = *std::exchange(fail_, std::nullopt);
      return 0;
    }
    if (!path) return 1;
    if (!path->empty() && !files_.contains(*path)) {
      last_error_ = kErrorFileNotFound;
      return 0;
    }
    current_ = *path;
    return 1;
  }
  int get_desk_wallpaper(std::vector<char16_t>& buffer) override {
    std::lock_guard lock(mu_);
    ++calls_;
    if (fail_) {
      last_error_ = *std::exchange(fail_, std::nullopt);
      return 0;
    }
    std::fill(buffer.begin(), buffer.end(), u'\0');
    for (std::size_t i = 0; i < current_.size() && i + 1 < buffer.size(); ++i) buffer[i] = current_[i];
    return 1;
  }
  std::uint32_t last_error() override {
    std::lock_guard lock(mu_);
    return last_error_;
  }

 private:
  mutable std::mutex mu_;
  std::set<std::u16string> files_;
  std::u16string current_;
  std::optional<std::uint32_t> fail_;
  std::uint32_t last_error_ = 0;
  int calls_ = 0;
};

}  // namespace calyvane::sim
