/*
 * Runs a HostSession against recording fakes, so its decisions can be checked without a browser or
 * a real desktop. What the session does to the page or desktop is kept in public fields, and most
 * of what it asks for is answered from fields that a test sets beforehand. SessionRig owns all the
 * parts and joins them in start(), which has to come before any use of the session. Afterwards a
 * test reads the recorded calls and the log lines.
 */
#pragma once
// A recorded page and desktop for the running host's logic, a virtual
// monotonic clock and a temporary data folder.
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/sim/virtual_clock.hpp"
#include "support/fake_log_clock.hpp"
#include "wallpaper/host/host_session.hpp"

namespace calyvane::wallpaper::host_testing {

struct FakePage final : HostPage {
  std::vector<std::string> posts;
  int reloads = 0;
  std::optional<std::string> reload_error;
  std::vector<bool> visibility;
  std::uint32_t pid = 777;

  bool post_text(std::string_view text) override {
    posts.emplace_back(text);
    return true;
  }
  // The attempt is counted even when reload_error makes it fail, so tests can tell a failed reload
  // from one never tried.
  std::optional<std::string> reload() override {
    ++reloads;
    return reload_error;
  }
  void set_visible(bool v) override { visibility.push_back(v); }
  std::uint32_t browser_pid() override { return pid; }
  // Hands over the posts and leaves the list empty, so the next check sees only what was posted
  // since.
  std::vector<std::string> take() { return std::exchange(posts, {}); }
};

struct FakeDesktop final : HostDesktop {
  // Holds just the running timers: starting an id again replaces its period, and stopping removes
  // it.
  std::map<int, std::uint32_t> timers;
  bool quit_called = false;
  std::vector<int> exits;
  FullscreenAnswer cover;
  std::vector<std::pair<std::uint32_t, bool>> throttles;
  std::optional<win::Point> cursor;
  bool ctrl = false;
  bool shift = false;
  std::string root_class = "WorkerW";
  std::vector<bool> hook_calls;
  std::optional<std::string> hook_error;

  void start_timer(int id, std::uint32_t ms) override { timers[id] = ms; }
  void stop_timer(int id) override { timers.erase(id); }
  void quit() override { quit_called = true; }
  // Unlike a real exit this returns, so the caller's code carries on and several codes may be
  // recorded.
  void exit_process(int code) override { exits.push_back(code); }
  FullscreenAnswer covered(std::optional<win::Rect>) override { return cover; }
  ForegroundInfo foreground() override { return {0x1234, "Game"}; }
  std::optional<std::string> throttle_browser(std::uint32_t pid, bool on) override {
    throttles.emplace_back(pid, on);
    return std::nullopt;
  }
  std::optional<win::Point> cursor_pos() override { return cursor; }
  bool ctrl_down() override { return ctrl; }
  bool shift_down() override { return shift; }
  std::string root_class_at(win::Point) override { return root_class; }
  std::uint32_t double_click_time_ms() override { return 500; }
  // Both directions are recorded, but the prepared error applies only to switching on; switching
  // off succeeds.
  std::optional<std::string> set_pointer_hook(bool on) override {
    hook_calls.push_back(on);
    return on ? hook_error : std::nullopt;
  }
};

// A temporary folder removed at the end.
struct TempDir {
  std::filesystem::path path;
  // The pid separates processes and the counter separates folders within one, so equal names do
  // not collide. Leftovers from an earlier process with the same pid are cleared first.
  explicit TempDir(std::string_view name) {
    static int counter = 0;
    path = std::filesystem::temp_directory_path() /
           fmt::format("calyvane-{}-{}-{}", name, ::getpid(), ++counter);
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
  }
  ~TempDir() { std::filesystem::remove_all(path); }
};

// Strips the time and pid. In "07:05:09.042 p99 hello" the time and its space fill 13 characters,
// so the search from 13 finds the space after the pid. A line without one is kept whole, and a
// missing file gives an empty list.
inline std::vector<std::string> read_lines(const std::filesystem::path& p) {
  std::vector<std::string> out;
  std::ifstream in(p);
  for (std::string line; std::getline(in, line);) out.push_back(line.substr(line.find(' ', 13) + 1));
  return out;
}

inline bool has_line(const std::vector<std::string>& lines, std::string_view text) {
  for (const auto& l : lines)
    if (l == text) return true;
  return false;
}

// One running host session over fakes.
struct SessionRig {
  TempDir dir{"host"};
  sim::VirtualClock clock;
  calyvane::testing::FakeLogClock wall;
  HostLog log{dir.path / "logs", 99, wall};
  FakeDesktop desktop;
  FakePage page;
  HostOptions options;
  // Declared last, so it is destroyed before the log, clocks, desktop and page it works with.
  std::optional<HostSession> session;

  std::filesystem::path settings() const { return dir.path / "settings.json"; }
  HostFiles files() const {
    return {dir.path / "local" / "seed_thumbs", dir.path / "local" / "freeze", dir.path / "pictures", "0_2_8"};
  }
  // The settings path is passed on whether or not the file exists; write_settings() creates it. A
  // second call replaces the session.
  void start(HostArea area = {0, 0, 1920, 1080}, bool with_settings = true, bool interactive = true) {
    if (with_settings) options.settings_path = settings().string();
    session.emplace(HostSession::Deps{log, clock, wall, desktop, files(), false}, options, area);
    session->arm_page_watches(page, interactive);
  }
  std::vector<std::string> lines() const { return read_lines(log.path()); }
  void write_settings(const std::string& text) {
    std::ofstream(settings(), std::ios::trunc) << text;
  }
};

}  // namespace calyvane::wallpaper::host_testing
