#pragma once
// The fake yt-dlp of the tests (tests/fixtures/ytdlp/yt-dlp) and a scope
// that sets its scenario, records its arguments and the pids it starts.
// Tests always pass its path explicitly: a real yt-dlp would go online.
#include <filesystem>
#include <chrono>
#include <fstream>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace calyvane::testing {

inline std::filesystem::path fake_ytdlp_path() {
  return std::filesystem::path(CALYVANE_SOURCE_DIR) / "tests" / "fixtures" / "ytdlp" / "yt-dlp";
}

class FakeYtdlpScope {
 public:
  explicit FakeYtdlpScope(const std::string& scenario, const std::string& help = "old") {
    set("FAKE_YTDLP_SCENARIO", scenario);
    set("FAKE_YTDLP_HELP", help);
    set("FAKE_YTDLP_ARGS", (dir_.path() / "args").string());
    set("FAKE_YTDLP_PIDS", (dir_.path() / "pids").string());
  }
  FakeYtdlpScope(const FakeYtdlpScope&) = delete;
  FakeYtdlpScope& operator=(const FakeYtdlpScope&) = delete;

  // The arguments of the fake's last run.
  std::vector<std::string> args() const {
    std::vector<std::string> out;
    std::ifstream in(dir_.path() / "args");
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  // The pids the fake wrote down (itself and its children, by scenario).
  std::vector<int> pids() const {
    std::vector<int> out;
    std::ifstream in(dir_.path() / "pids");
    for (int pid; in >> pid;) out.push_back(pid);
    return out;
  }
  const std::filesystem::path& dir() const { return dir_.path(); }

 private:
  void set(const std::string& name, const std::string& value) { env_.push_back(std::make_unique<ScopedEnv>(name, value)); }
  TempDir dir_;
  std::vector<std::unique_ptr<ScopedEnv>> env_;
};

// Gone, or a zombie nobody waits for any more: in either case not running.
inline bool process_gone(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string content;
  try {
    content.assign(std::istreambuf_iterator<char>(stat), {});
  } catch (const std::ios_base::failure&) {
    return true;  // reaped between the open and the read
  }
  auto close = content.rfind(')');
  return close != std::string::npos && close + 2 < content.size() && content[close + 2] == 'Z';
}

// A kill is delivered asynchronously: whether the process is gone within a
// few seconds of it.
inline bool process_gone_soon(int pid) {
  for (int i = 0; i < 500 && !process_gone(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return process_gone(pid);
}

}  // namespace calyvane::testing
