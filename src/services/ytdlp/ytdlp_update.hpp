#pragma once
// Keeping yt-dlp current: at most once a day, through yt-dlp's own updater
// ("-U"), with the time of the last attempt and the resulting version kept
// in the settings store under `ytdlpUpdate`. One update at a time: a second
// one finds the permit taken and fails at once.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/error.hpp"

namespace calyvane {

struct VideoState;

inline constexpr std::string_view kYtdlpUpdateKey = "ytdlpUpdate";
inline constexpr std::chrono::seconds kYtdlpUpdateCheckPeriod{1800};
inline constexpr std::int64_t kYtdlpUpdateDueAfterSecs = 86399;  // due from 24 hours on
inline constexpr std::chrono::seconds kYtdlpSelfUpdateLimit{300};
inline constexpr std::string_view kYtdlpUpdateBusy = "busy: an update is already running";

struct YtDlpUpdateStatus {
  std::optional<std::uint64_t> last_checked;  // Unix seconds of the last finished attempt
  std::optional<std::string> last_version;    // after the last successful update

  bool operator==(const YtDlpUpdateStatus&) const = default;
};

// Both keys always, null for an absent value.
nlohmann::json ytdlp_update_status_to_json(const YtDlpUpdateStatus& status);
// A missing key or null is absent; any other shape reads as both absent.
YtDlpUpdateStatus ytdlp_update_status_from_json(const nlohmann::json& value);

// From the settings store; never fails (an unopenable store reads as empty).
YtDlpUpdateStatus read_ytdlp_update_status();
// Sets the key and saves; the store's message on failure.
std::expected<void, std::string> write_ytdlp_update_status(const YtDlpUpdateStatus& status);

// Due when no check was recorded or more than 86399 s passed since it (a
// stamp in the future counts as no time passed).
bool ytdlp_update_due(const YtDlpUpdateStatus& status, std::int64_t now_secs);

std::int64_t unix_now_secs();

struct SelfUpdateOptions {
  std::chrono::nanoseconds limit = kYtdlpSelfUpdateLimit;
  std::function<std::int64_t()> now = unix_now_secs;
};

// Takes the update permit (or fails with the busy text), resolves yt-dlp,
// refuses a yt-dlp this user cannot replace (one installed for the whole
// system is updated by its package manager, never from here), runs "-U"
// and asks for the new version, which it records with the time. The failure
// is the reason as text.
//
// yt-dlp's updater renames the program to "<name>.old" before it writes the
// new one in place, so an update cut off in between leaves no program, and
// a new file that is broken leaves one that cannot run. So a copy of the
// program is kept beside it while "-U" runs and put back when the update is
// killed or times out, or leaves a program that does not answer
// "--version"; the copy is removed once the update is judged.
std::expected<std::string, std::string> run_ytdlp_self_update(VideoState* state, const SelfUpdateOptions& options = {});

// The copy kept while "-U" runs: "<program>.calyvane-backup".
std::filesystem::path ytdlp_update_backup_path(const std::filesystem::path& program);

// Puts back a program that an interrupted update left missing or broken:
// from the copy kept for the update (left only when an update of ours was
// cut off, so the program is then asked for "--version"), else from
// yt-dlp's own "<name>.old" when the program is gone or cannot run. Does
// nothing (two file checks) when neither is there; a working program is
// kept and only a stale copy removed. True when the program was put back.
bool restore_interrupted_ytdlp_update(const std::filesystem::path& program);

// The background attempt: a failure is recorded as a check (the earlier
// version kept) and logged as a warning.
void ytdlp_update_task(VideoState* state, const SelfUpdateOptions& options = {});

// The daily check: reads the status now and then every check period, and
// hands every due update to `spawn` (the worker pool), without waiting.
// Stops (and is joined) with its owner.
class YtdlpUpdateLoop {
 public:
  static constexpr std::string_view kManagedStateName = "YtdlpUpdateLoop";

  struct Hooks {
    std::function<YtDlpUpdateStatus()> read_status = read_ytdlp_update_status;
    std::function<std::int64_t()> now = unix_now_secs;
    std::function<void()> start_update;  // starts ytdlp_update_task somewhere else
    std::chrono::milliseconds period = kYtdlpUpdateCheckPeriod;
  };

  explicit YtdlpUpdateLoop(Hooks hooks);
  ~YtdlpUpdateLoop();
  YtdlpUpdateLoop(const YtdlpUpdateLoop&) = delete;
  YtdlpUpdateLoop& operator=(const YtdlpUpdateLoop&) = delete;

 private:
  void run(std::stop_token stop);

  Hooks hooks_;
  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::jthread thread_;
};

}  // namespace calyvane
