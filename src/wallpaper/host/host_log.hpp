#pragma once
// The wallpaper hosts' shared plain log. Every host of the application
// appends to the one file, a line per open, write and close, so no host
// holds the file; the process id in each line tells the hosts apart. A line
// longer than 8 KiB is cut there, with a marker (a page may log anything).
// The file rolls over to "<name>.1" once it passes 4 MiB, tested at start
// and whenever a host has written another 64 KiB since its last test.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "logging/log_clock.hpp"

namespace calyvane::wallpaper {

inline constexpr std::uintmax_t kHostLogLimit = 4u * 1024 * 1024;
inline constexpr std::size_t kHostLogLineCap = 8 * 1024;
inline constexpr std::uintmax_t kHostLogRollCheckBytes = 64 * 1024;
inline constexpr std::string_view kHostLogName = "wallpaper-host.log";

// When the file exists and is larger than `limit`, replaces "<stem>.log.1"
// with it. Every failure leaves the file as it was.
void roll_log_file(const std::filesystem::path& path, std::uintmax_t limit);

// The rolled-over name: the extension "log" becomes "log.1".
std::filesystem::path rolled_log_path(const std::filesystem::path& path);

// Appends `line` and a line feed as one write; creates the folder first.
// Failures are swallowed.
void append_line(const std::filesystem::path& path, std::string_view line);

class HostLog {
 public:
  // `logs_dir`: the local data root's "logs" folder.
  HostLog(std::filesystem::path logs_dir, std::uint32_t pid, const log::Clock& clock);

  const std::filesystem::path& path() const { return path_; }
  // Appends the line (cut at kHostLogLineCap) and rolls the file when due.
  void write(std::string_view message);
  // The line without its line feed: "HH:MM:SS.mmm p<pid> <message>".
  std::string format(std::string_view message) const;

 private:
  std::filesystem::path path_;
  std::uint32_t pid_;
  const log::Clock& clock_;
  std::uintmax_t written_since_check_ = 0;
};

}  // namespace calyvane::wallpaper
