#pragma once
// The host's descriptions of the desktop's window tree: window lines in the
// DPI bootstrap file, Progman's z-order and the hit probe in the host log.
// They change nothing; they show where the host window really sits.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/win_window_tree.hpp"
#include "wallpaper/host/host_log.hpp"

namespace calyvane::wallpaper {

inline constexpr std::uintmax_t kDpiDiagLimit = 1024u * 1024;
inline constexpr std::string_view kDpiDiagName = "dpidiag-bootstrap.log";

// The bootstrap file: bare lines, rolled over at 1 MiB.
class DpiDiagLog {
 public:
  explicit DpiDiagLog(const std::filesystem::path& logs_dir) : path_(logs_dir / kDpiDiagName) {}
  void write(std::string_view line);

 private:
  std::filesystem::path path_;
  std::uint64_t lines_ = 0;
};

std::string describe_window(win::WindowTree& tree, std::string_view tag, win::Hwnd w);
// Progman and its children, the top-level WorkerW windows and theirs into
// the bootstrap file; Progman's z-order into the host log.
void write_startup_window_lines(win::WindowTree& tree, DpiDiagLog& diag, HostLog& log, win::Hwnd host);
void hit_probe(win::WindowTree& tree, HostLog& log, win::Hwnd root, win::Hwnd host, std::string_view label);

}  // namespace calyvane::wallpaper
