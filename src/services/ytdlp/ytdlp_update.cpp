#include "services/ytdlp/ytdlp_update.hpp"

#include <fmt/format.h>

#include "logging/log.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "platform/thread_name.hpp"
#include "services/video_state.hpp"
#include "services/ytdlp/ytdlp_locate.hpp"
#include "services/ytdlp/ytdlp_text.hpp"
#include "settings/store_helpers.hpp"

namespace calyvane {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kYtdlpUpdateLog = "YTDLP";

fs::path with_suffix(const fs::path& program, std::string_view suffix) {
  fs::path p = program;
  p += std::string(suffix);
  return p;
}

bool is_regular(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

bool answers_version(const fs::path& program) { return ytdlp_version(program).has_value(); }

// The program's state around one "-U": a copy made before it, and whether
// yt-dlp's own ".old" was there already (one left by this run is tidied).
class UpdateBackup {
 public:
  explicit UpdateBackup(fs::path program)
      : program_(std::move(program)),
        backup_(ytdlp_update_backup_path(program_)),
        old_(with_suffix(program_, ".old")),
        old_was_there_(is_regular(old_)) {}

  std::expected<void, std::string> make() {
    std::error_code ec;
    fs::copy_file(program_, backup_, fs::copy_options::overwrite_existing, ec);
    if (ec) return std::unexpected(fmt::format("could not keep a copy of {} before the update: {}", program_.string(), ec.message()));
    made_ = true;
    return {};
  }

  // The update went wrong: the copy goes back in place of whatever is there.
  void put_back() {
    if (!made_) return;
    std::error_code ec;
    fs::rename(backup_, program_, ec);
    if (ec) {
      log::errorf(kYtdlpUpdateLog, "❌ Could not put yt-dlp back after the failed update: {}", ec.message());
      return;
    }
    made_ = false;
    log::warnf(kYtdlpUpdateLog, "yt-dlp put back as it was before the update: {}", program_.string());
    if (!old_was_there_) fs::remove(old_, ec);
  }

  // Put back only when the program no longer runs.
  void put_back_unless_it_answers() {
    if (made_ && !answers_version(program_)) put_back();
  }

  ~UpdateBackup() {
    if (!made_) return;
    std::error_code ec;
    fs::remove(backup_, ec);
  }

 private:
  fs::path program_;
  fs::path backup_;
  fs::path old_;
  bool old_was_there_;
  bool made_ = false;
};

}  // namespace

fs::path ytdlp_update_backup_path(const fs::path& program) { return with_suffix(program, ".calyvane-backup"); }

// A regular file with an execute bit: what a cut-off rename or a new file
// written without its mode leaves is not.
bool is_runnable_file(const fs::path& p) {
  std::error_code ec;
  const auto st = fs::status(p, ec);
  if (ec || !fs::is_regular_file(st)) return false;
  return (st.permissions() & (fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec)) != fs::perms::none;
}

bool restore_interrupted_ytdlp_update(const fs::path& program) {
  const fs::path backup = ytdlp_update_backup_path(program);
  const fs::path old = with_suffix(program, ".old");
  const bool has_backup = is_regular(backup);
  if (!has_backup && !is_regular(old)) return false;
  std::error_code ec;
  // Our copy is left only by an update of ours that was cut off: then the
  // program is asked. yt-dlp's own ".old" beside a program that can run is
  // its business; it is used only when the program is gone or cannot run.
  if (has_backup ? answers_version(program) : is_runnable_file(program)) {
    if (has_backup) fs::remove(backup, ec);
    return false;
  }
  const fs::path& source = has_backup ? backup : old;
  fs::rename(source, program, ec);
  if (ec) {
    log::errorf(kYtdlpUpdateLog, "❌ Could not put back yt-dlp left by an interrupted update ({}): {}", source.string(),
                ec.message());
    return false;
  }
  log::warnf(kYtdlpUpdateLog, "yt-dlp put back from {} (an update was interrupted)", source.string());
  return true;
}

nlohmann::json ytdlp_update_status_to_json(const YtDlpUpdateStatus& status) {
  return nlohmann::json{
      {"lastChecked", status.last_checked ? nlohmann::json(*status.last_checked) : nlohmann::json(nullptr)},
      {"lastVersion", status.last_version ? nlohmann::json(*status.last_version) : nlohmann::json(nullptr)}};
}

YtDlpUpdateStatus ytdlp_update_status_from_json(const nlohmann::json& value) {
  if (!value.is_object()) return {};
  YtDlpUpdateStatus status;
  if (auto it = value.find("lastChecked"); it != value.end() && !it->is_null()) {
    if (!it->is_number_unsigned()) return {};
    status.last_checked = it->get<std::uint64_t>();
  }
  if (auto it = value.find("lastVersion"); it != value.end() && !it->is_null()) {
    if (!it->is_string()) return {};
    status.last_version = it->get<std::string>();
  }
  return status;
}

YtDlpUpdateStatus read_ytdlp_update_status() {
  auto store = open_settings_store();
  if (!store) return {};
  auto value = (*store)->get(kYtdlpUpdateKey);
  if (!value) return {};
  return ytdlp_update_status_from_json(*value);
}

std::expected<void, std::string> write_ytdlp_update_status(const YtDlpUpdateStatus& status) {
  auto store = open_settings_store();
  if (!store) return std::unexpected(store.error().text());
  if (auto saved = (*store)->set(kYtdlpUpdateKey, ytdlp_update_status_to_json(status)); !saved) {
    return std::unexpected(saved.error().text());
  }
  return {};
}

bool ytdlp_update_due(const YtDlpUpdateStatus& status, std::int64_t now_secs) {
  if (!status.last_checked) return true;
  const auto checked = static_cast<std::int64_t>(std::min<std::uint64_t>(*status.last_checked, INT64_MAX));
  const std::int64_t passed = std::max<std::int64_t>(now_secs - checked, 0);
  return passed > kYtdlpUpdateDueAfterSecs;
}

std::int64_t unix_now_secs() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::expected<std::string, std::string> run_ytdlp_self_update(VideoState* state, const SelfUpdateOptions& options) {
  if (!state) return std::unexpected(std::string("video state unavailable"));
  auto permit = state->update_guard.try_acquire();
  if (!permit) return std::unexpected(std::string(kYtdlpUpdateBusy));

  auto path = resolve_ytdlp_path(state->ytdlp_path);
  if (!path) return std::unexpected(path.error().text());

  // A yt-dlp installed for the whole system belongs to its package manager:
  // "-U" would fail half-way or ask for rights we never take.
  if (!platform::user_can_replace_file(*path)) {
    return std::unexpected(fmt::format(
        "{} is not this user's to replace (installed for the whole system); update it with the system's package manager",
        path->string()));
  }

  // A program an earlier update left missing or broken comes back first,
  // so that the copy below is of a working one.
  restore_interrupted_ytdlp_update(*path);
  UpdateBackup backup(*path);
  if (auto made = backup.make(); !made) return std::unexpected(made.error());

  auto run = platform::run_process(platform::ProcessSpec{*path, {"-U"}, {}, {}},
                                   platform::RunOptions{.time_limit = options.limit});
  if (!run) {
    if (run.error().kind == platform::ProcessFailure::TimedOut) {
      // Killed somewhere inside its swap: what is in place is unknown.
      backup.put_back();
      return std::unexpected(AppError::coded("E_YTDLP_TIMEOUT", "self-update timed out").text());
    }
    backup.put_back_unless_it_answers();
    return std::unexpected(AppError::coded("E_YTDLP_SPAWN", run.error().message).text());
  }
  if (!run->status.success()) {
    backup.put_back_unless_it_answers();
    const std::string err(trim_ascii_space(decode_utf8_lossy(run->err)));
    return std::unexpected(AppError::coded("E_YTDLP_FAILED", err).text());
  }

  auto version = ytdlp_version(*path);
  if (!version) {
    backup.put_back();
    return std::unexpected(version.error().text());
  }
  (void)write_ytdlp_update_status(YtDlpUpdateStatus{static_cast<std::uint64_t>(std::max<std::int64_t>(options.now(), 0)),
                                                    *version});
  return *version;
}

void ytdlp_update_task(VideoState* state, const SelfUpdateOptions& options) {
  auto updated = run_ytdlp_self_update(state, options);
  if (updated) {
    log::infof(kYtdlpUpdateLog, "⬆️  yt-dlp self-update OK, now {}", *updated);
    return;
  }
  auto status = read_ytdlp_update_status();
  status.last_checked = static_cast<std::uint64_t>(std::max<std::int64_t>(options.now(), 0));
  (void)write_ytdlp_update_status(status);
  log::warnf(kYtdlpUpdateLog, "yt-dlp self-update skipped: {}", updated.error());
}

YtdlpUpdateLoop::YtdlpUpdateLoop(Hooks hooks)
    : hooks_(std::move(hooks)), thread_([this](std::stop_token stop) { run(std::move(stop)); }) {}

YtdlpUpdateLoop::~YtdlpUpdateLoop() {
  thread_.request_stop();
  if (thread_.joinable()) thread_.join();
}

void YtdlpUpdateLoop::run(std::stop_token stop) {
  platform::set_current_thread_name("cv-ytdlp-update");
  while (!stop.stop_requested()) {
    try {
      if (ytdlp_update_due(hooks_.read_status(), hooks_.now()) && hooks_.start_update) hooks_.start_update();
    } catch (const std::exception& e) {
      log::error(kYtdlpUpdateLog, "yt-dlp update check failed", {{"error", e.what()}});
    } catch (...) {
      log::error(kYtdlpUpdateLog, "yt-dlp update check failed");
    }
    std::unique_lock lock(mutex_);
    wake_.wait_for(lock, stop, hooks_.period, [] { return false; });
  }
}

}  // namespace calyvane
