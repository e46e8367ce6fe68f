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

constexpr std::string_view kYtdlpUpdateLog = "YTDLP";

}  // namespace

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

  auto run = platform::run_process(platform::ProcessSpec{*path, {"-U"}, {}, {}},
                                   platform::RunOptions{.time_limit = options.limit});
  if (!run) {
    if (run.error().kind == platform::ProcessFailure::TimedOut) {
      return std::unexpected(AppError::coded("E_YTDLP_TIMEOUT", "self-update timed out").text());
    }
    return std::unexpected(AppError::coded("E_YTDLP_SPAWN", run.error().message).text());
  }
  if (!run->status.success()) {
    const std::string err(trim_ascii_space(decode_utf8_lossy(run->err)));
    return std::unexpected(AppError::coded("E_YTDLP_FAILED", err).text());
  }

  auto version = ytdlp_version(*path);
  if (!version) return std::unexpected(version.error().text());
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
