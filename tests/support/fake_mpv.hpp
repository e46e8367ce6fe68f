#pragma once
// The stand-in player of the tests (built as calyvane_fake_mpv) and a scope
// that makes it the player the application finds, with a scenario script, a
// record of its arguments and received lines, and a short private folder for
// the control sockets.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace calyvane::testing {

inline std::filesystem::path fake_mpv_path() {
  return std::filesystem::path(CALYVANE_BINARY_DIR) / "calyvane_fake_mpv";
}

class FakeMpvScope {
 public:
  explicit FakeMpvScope(const std::string& script = "") {
    write_text(dir_ / "script", script);
    set("CALYVANE_MPV_PATH", fake_mpv_path().string());
    set("FAKE_MPV_SCRIPT", (dir_.path() / "script").string());
    set("FAKE_MPV_RECORD", (dir_.path() / "record").string());
    set("XDG_RUNTIME_DIR", dir_.path().string());
  }
  FakeMpvScope(const FakeMpvScope&) = delete;
  FakeMpvScope& operator=(const FakeMpvScope&) = delete;

  void script(const std::string& text) { write_text(dir_ / "script", text); }
  const std::filesystem::path& dir() const { return dir_.path(); }

  // Everything recorded: argument arrays (JSON) and received lines, in order.
  std::vector<std::string> record() const {
    std::vector<std::string> out;
    std::ifstream in(dir_.path() / "record");
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  // The received command lines only.
  std::vector<std::string> received() const {
    std::vector<std::string> out;
    for (auto& l : record()) {
      if (!l.starts_with("[")) out.push_back(l);
    }
    return out;
  }
  // The arguments of every start, in order.
  std::vector<std::vector<std::string>> starts() const {
    std::vector<std::vector<std::string>> out;
    for (auto& l : record()) {
      if (l.starts_with("[")) out.push_back(nlohmann::json::parse(l).get<std::vector<std::string>>());
    }
    return out;
  }

 private:
  void set(const char* name, std::string value) { env_.push_back(std::make_unique<ScopedEnv>(name, std::move(value))); }

  TempDir dir_;
  std::vector<std::unique_ptr<ScopedEnv>> env_;
};

}  // namespace calyvane::testing
