#pragma once
// The fake yt-dlp of the tests (tests/fixtures/ytdlp/yt-dlp) and a scope
// that sets its scenario, records its arguments and the pids it starts.
// Tests always pass its path explicitly: a real yt-dlp would go online.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace calyvane::testing {

inline std::filesystem::path fake_ytdlp_path() {
  return std::filesystem::path(CALYVANE_SOURCE_DIR) / "tests" / "fixtures" / "ytdlp" / "yt-dlp";
}

class ScratchDir {
 public:
  ScratchDir() {
    char tmpl[] = "/tmp/calyvane-test-XXXXXX";
    path_ = ::mkdtemp(tmpl);
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

class FakeYtdlpScope {
 public:
  explicit FakeYtdlpScope(const std::string& scenario, const std::string& help = "old") {
    set("FAKE_YTDLP_SCENARIO", scenario);
    set("FAKE_YTDLP_HELP", help);
    set("FAKE_YTDLP_ARGS", (dir_.path() / "args").string());
    set("FAKE_YTDLP_PIDS", (dir_.path() / "pids").string());
  }
  ~FakeYtdlpScope() {
    for (const auto& [name, old] : saved_) {
      if (old) ::setenv(name.c_str(), old->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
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
  void set(const std::string& name, const std::string& value) {
    const char* old = ::getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  ScratchDir dir_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Gone, or a zombie nobody waits for any more: in either case not running.
inline bool process_gone(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string content((std::istreambuf_iterator<char>(stat)), {});
  auto close = content.rfind(')');
  return close != std::string::npos && close + 2 < content.size() && content[close + 2] == 'Z';
}

}  // namespace calyvane::testing
