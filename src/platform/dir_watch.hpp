#pragma once
// Change notifications of one folder, not recursive: every entry directly in
// it that is created, written, removed or renamed is reported by its full
// path (a rename by both names). Nothing inside sub-folders is reported.
//
// Notifications arrive on the watch's own thread; errors of the notifier
// (a lost-events overflow) arrive there too. Dropping the watch stops the
// thread and joins it; no callback runs after that.
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace calyvane::platform {

class DirWatch {
 public:
  using OnPaths = std::function<void(std::vector<std::filesystem::path>)>;
  using OnError = std::function<void(std::string)>;

  virtual ~DirWatch() = default;

  // Fails with the system's text when the folder cannot be watched.
  static std::expected<std::unique_ptr<DirWatch>, std::string> start(const std::filesystem::path& folder,
                                                                      OnPaths on_paths, OnError on_error);
};

}  // namespace calyvane::platform
