#include "wallpaper/host/host_log.hpp"

#include <cstdio>
#include <system_error>

#include <fmt/format.h>

#include "core/calendar_time.hpp"
#include "platform/files.hpp"

namespace calyvane::wallpaper {

namespace fs = std::filesystem;

fs::path rolled_log_path(const fs::path& path) {
  fs::path rolled = path;
  rolled.replace_extension(path.extension().string() + ".1");
  return rolled;
}

void roll_log_file(const fs::path& path, std::uintmax_t limit) {
  std::error_code ec;
  if (fs::file_size(path, ec) <= limit || ec) return;
  // Several hosts share the log. Without the lock two of them can both see
  // it too large, and the second roll then moves the fresh small file over
  // the lines the first one just rolled away. Under the lock the size is
  // read again, and the rename replaces the old ".1" in one step.
  platform::InterProcessLock lock(fs::path(path) += ".lock");
  if (fs::file_size(path, ec) <= limit || ec) return;
  fs::rename(path, rolled_log_path(path), ec);
}

void append_line(const fs::path& path, std::string_view line) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  std::FILE* f = std::fopen(path.c_str(), "ab");
  if (!f) return;
  std::string text(line);
  text += '\n';
  // Unbuffered, so the whole line reaches the file in one append and lines
  // of hosts writing at the same moment never interleave within a line.
  std::setvbuf(f, nullptr, _IONBF, 0);
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

HostLog::HostLog(fs::path logs_dir, std::uint32_t pid, const log::Clock& clock)
    : path_(std::move(logs_dir) / kHostLogName), pid_(pid), clock_(clock) {}

std::string HostLog::format(std::string_view message) const {
  const auto now = clock_.now();
  const CalendarTime t = calendar_time(now, clock_.utc_offset(now));
  return fmt::format("{:02}:{:02}:{:02}.{:03} p{} {}", t.hour, t.minute, t.second, t.nanoseconds / 1000000, pid_,
                     message);
}

namespace {

// The message's first kHostLogLineCap bytes, ending on a whole character,
// and a marker that tells how long it was.
std::string cut_log_line(std::string_view message) {
  if (message.size() <= kHostLogLineCap) return std::string(message);
  std::size_t end = kHostLogLineCap;
  while (end > 0 && (static_cast<unsigned char>(message[end]) & 0xC0) == 0x80) --end;
  return fmt::format("{} [cut at {} of {} bytes]", message.substr(0, end), end, message.size());
}

}  // namespace

void HostLog::write(std::string_view message) {
  const std::string line = format(cut_log_line(message));
  append_line(path_, line);
  written_since_check_ += line.size() + 1;
  if (written_since_check_ >= kHostLogRollCheckBytes) {
    written_since_check_ = 0;
    roll_log_file(path_, kHostLogLimit);
  }
}

}  // namespace calyvane::wallpaper
