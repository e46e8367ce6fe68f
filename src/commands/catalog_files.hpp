#pragma once
// The file-level tools of the catalog download: names from free text (the
// library's sanitize_filename), the ".part" ending of files still being
// written, and the guard that deletes an unfinished file.
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/file_name.hpp"

namespace calyvane::commands {

inline constexpr std::string_view kPartSuffix = ".part";

// "x.mp4" -> "x.mp4.part".
std::filesystem::path with_part_suffix(const std::filesystem::path& path);
// The path without its last extension when that is exactly "part" (byte
// for byte); otherwise an unchanged copy.
std::filesystem::path strip_part_suffix(const std::filesystem::path& path);

// Owns at most one unfinished file and deletes it when dropped armed, so
// every early return of the work that writes it cleans up. Owned by one
// task, never shared.
class PartialFileGuard {
 public:
  PartialFileGuard() = default;
  explicit PartialFileGuard(std::filesystem::path path) : path_(std::move(path)) {}
  PartialFileGuard(const PartialFileGuard&) = delete;
  PartialFileGuard& operator=(const PartialFileGuard&) = delete;
  ~PartialFileGuard();

  // Holds `path` instead; the file held before is only forgotten.
  void arm(std::filesystem::path path) { path_ = std::move(path); }
  void disarm() { path_.reset(); }
  const std::optional<std::filesystem::path>& path() const { return path_; }

 private:
  std::optional<std::filesystem::path> path_;
};

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// The system's text for an errno value.
std::string errno_text(int err);

// A header value only when it is printable ASCII (tabs allowed), so a
// server's answer cannot put control characters into the log; otherwise "".
std::string visible_or_empty(const std::optional<std::string>& v);

}  // namespace calyvane::commands
