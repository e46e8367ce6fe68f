/*
 * Finds a newer release in a JSON manifest, announces it, and on request downloads the package,
 * checks its signature and passes it to the apply hook. The background loop and the manual check
 * both go through Updater::check and announce_update, which stores the find in UpdateState.
 * Installing is a separate step that starts from that stored update, so it does nothing until a
 * check has found one. UpdateState is shared between threads: `pending` is guarded by a mutex, and
 * `install_running` admits one install at a time.
 */
#include "services/app_update/app_update.hpp"

#include <array>
#include <charconv>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "logging/log.hpp"
#include "services/app_update/minisign.hpp"

namespace calyvane::app_update {
namespace {

struct ToastText {
  std::string_view available_title;
  std::string_view available_body;
  std::string_view failed_title;
  std::string_view install_action;
};

// The row order is fixed by ui_language_index: 0 Russian, 1 English, 2 Chinese. Only the bodies
// carry the {} that with_version fills.
constexpr std::array<ToastText, 3> kToastTexts{{
    {"Доступно обновление Calyvane", "Версия {} — нажмите, чтобы установить", "Не удалось установить обновление", "Установить"},
    {"Calyvane update available", "Version {} — click to install", "Update failed", "Install"},
    {"Calyvane 有可用更新", "版本 {} — 点击安装", "更新失败", "安装"},
}};

// The reference points into the constant table, so it stays valid after the store is released.
// Without a store, row 0 is used.
const ToastText& texts_for(const UpdateHooks& hooks) {
  std::shared_ptr<SettingsStore> store = hooks.open_store ? hooks.open_store() : nullptr;
  return kToastTexts[static_cast<std::size_t>(ui_language_index(store))];
}

// Replaces the first {} only, as plain text, so braces inside a version are never read as a
// format.
std::string with_version(std::string_view body, std::string_view version) {
  std::string out(body);
  if (auto at = out.find("{}"); at != std::string::npos) out.replace(at, 2, version);
  return out;
}

struct ParsedVersion {
  std::vector<std::uint64_t> numbers;
  std::string pre;
};

// Splits "v1.2.0-rc.1+5" into the numbers 1, 2, 0 and the pre-release text "rc.1". The build part
// is cut first, so a dash inside it is not mistaken for the start of a pre-release.
std::optional<ParsedVersion> parse_version(std::string_view v) {
  if (v.starts_with('v')) v.remove_prefix(1);
  ParsedVersion p;
  if (auto plus = v.find('+'); plus != std::string_view::npos) v = v.substr(0, plus);
  if (auto dash = v.find('-'); dash != std::string_view::npos) {
    p.pre = std::string(v.substr(dash + 1));
    if (p.pre.empty()) return std::nullopt;
    v = v.substr(0, dash);
  }
  while (true) {
    auto dot = v.find('.');
    auto part = v.substr(0, dot);
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), n);
    // Each part must be digits to its end and fit 64 bits, so "1..2", "1.2x" and an empty string
    // are all refused.
    if (part.empty() || ec != std::errc() || end != part.data() + part.size()) return std::nullopt;
    p.numbers.push_back(n);
    if (dot == std::string_view::npos) break;
    v.remove_prefix(dot + 1);
  }
  return p;
}

}  // namespace

std::optional<int> compare_versions(std::string_view a, std::string_view b) {
  auto pa = parse_version(a);
  auto pb = parse_version(b);
  if (!pa || !pb) return std::nullopt;
  auto n = std::max(pa->numbers.size(), pb->numbers.size());
  // Padding with zeros makes 1.2 equal to 1.2.0; otherwise the shorter list would compare as less.
  pa->numbers.resize(n, 0);
  pb->numbers.resize(n, 0);
  if (pa->numbers != pb->numbers) return pa->numbers < pb->numbers ? -1 : 1;
  if (pa->pre == pb->pre) return 0;
  // With equal numbers, a release ranks above its own pre-releases: 1.2.0 is newer than
  // 1.2.0-rc.1.
  if (pa->pre.empty()) return 1;
  if (pb->pre.empty()) return -1;
  return pa->pre < pb->pre ? -1 : 1;
}

Updater::Updater(UpdaterSettings settings, http::HttpClient client)
    : settings_(std::move(settings)), client_(std::move(client)) {}

// There are three outcomes: an update, an empty optional when nothing newer is offered, and an
// error text. A copy that is managed elsewhere answers "nothing newer" before any request is made.
std::expected<std::optional<Update>, std::string> Updater::check() const {
  if (settings_.managed_elsewhere) return std::optional<Update>{};
  auto response = client_.get(settings_.endpoint);
  if (!response) return std::unexpected(response.error().text);
  if (response->status() < 200 || response->status() > 299)
    return std::unexpected(fmt::format("update manifest: HTTP status {}", response->status()));
  auto body = http::read_body(*response, kManifestCap);
  if (!body) return std::unexpected(body.error().text);
  Update u;
  // Bad JSON, a missing field and a wrong type all throw here, and the catch turns them into the
  // error text. Notes are the exception: when absent or not a string they are just left out.
  try {
    auto j = nlohmann::json::parse(*body);
    u.version = j.at("version").get<std::string>();
    if (j.contains("notes") && j.at("notes").is_string()) u.notes = j.at("notes").get<std::string>();
    const auto& platform = j.at("platforms").at(std::string(kPlatformKey));
    u.url = platform.at("url").get<std::string>();
    u.signature = platform.at("signature").get<std::string>();
  } catch (const std::exception& e) {
    return std::unexpected(fmt::format("update manifest: {}", e.what()));
  }
  auto order = compare_versions(u.version, settings_.current_version);
  if (!order) return std::unexpected(fmt::format("update manifest: invalid version \"{}\"", u.version));
  if (*order <= 0) return std::optional<Update>{};
  return std::optional<Update>{std::move(u)};
}

std::expected<std::string, std::string> Updater::download_verified(const Update& update, const ChunkFn& on_chunk,
                                                                   const FinishFn& on_finish) const {
  // The version is checked before a byte is fetched and again against the
  // signed comment, so a replayed older package never counts as newer.
  auto order = compare_versions(update.version, settings_.current_version);
  if (!order || *order <= 0)
    return std::unexpected(fmt::format("update {} is not newer than {}", update.version, settings_.current_version));
  // Parsed before the request, so an unusable key fails without downloading anything.
  auto key = parse_public_key(settings_.public_key);
  if (!key) return std::unexpected(key.error());

  http::Request request;
  request.url = update.url;
  request.max_body_bytes = settings_.max_package_bytes;
  auto response = client_.send(std::move(request));
  if (!response) return std::unexpected(response.error().text);
  if (response->status() < 200 || response->status() > 299)
    return std::unexpected(fmt::format("download: HTTP status {}", response->status()));
  auto total = response->content_length();
  // Refuses early on the announced length. That length may be absent, so the loop below also
  // counts what really arrives.
  if (total && *total > settings_.max_package_bytes)
    return std::unexpected(fmt::format("download: package too large: {} bytes (cap {})", *total,
                                       settings_.max_package_bytes));
  std::string package;
  while (true) {
    auto chunk = response->read_chunk();
    if (!chunk) return std::unexpected(chunk.error().text);
    // An empty optional marks the end of the body, as opposed to a read error.
    if (!*chunk) break;
    package += **chunk;
    if (package.size() > settings_.max_package_bytes)
      return std::unexpected(fmt::format("download: package exceeds cap of {} bytes", settings_.max_package_bytes));
    // Passes the size of this chunk, not the running sum; the receiver adds them up.
    if (on_chunk) on_chunk((*chunk)->size(), total);
  }
  // Means only that the transfer ended. The signature is checked afterwards and can still fail.
  if (on_finish) on_finish();

  auto verified = verify_minisign(package, update.signature, *key);
  if (!verified) return std::unexpected(verified.error());
  auto fields = trusted_comment_fields(verified->trusted_comment);
  auto signed_version = fields.find("version");
  // Ties the package to the version that was offered: a manifest announcing 1.5.0 with a package
  // signed as 1.3.0 is refused, and so is a signature that names no version.
  if (signed_version == fields.end() || signed_version->second != update.version)
    return std::unexpected(fmt::format("signature: signed for version \"{}\", not {}",
                                       signed_version == fields.end() ? "" : signed_version->second,
                                       update.version));
  return package;
}

// Returns a copy made under the lock, so a later set() cannot change an update that is being
// installed.
std::optional<Update> PendingUpdate::get() const {
  std::lock_guard lock(mu_);
  return held_;
}

std::optional<std::string> PendingUpdate::version() const {
  std::lock_guard lock(mu_);
  if (!held_) return std::nullopt;
  return held_->version;
}

void PendingUpdate::set(Update u) {
  std::lock_guard lock(mu_);
  held_ = std::move(u);
}

// Anything but the two known codes, including a missing store or a value that is not a string,
// gives 0.
int ui_language_index(const std::shared_ptr<SettingsStore>& store) {
  if (!store) return 0;
  auto v = store->get("ui_language");
  if (!v || !v->is_string()) return 0;
  const auto& s = v->get_ref<const std::string&>();
  if (s == "en") return 1;
  if (s == "zh-CN") return 2;
  return 0;
}

std::string_view install_action_label(int language_index) {
  if (language_index < 0 || language_index >= static_cast<int>(kToastTexts.size())) language_index = 0;
  return kToastTexts[static_cast<std::size_t>(language_index)].install_action;
}

std::uint64_t unix_now_secs() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  // A clock set before 1970 would turn into a huge number in the unsigned result.
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

// Returns true when the version differs from the one held. The update is stored either way, so a
// repeated find still refreshes its URL, signature and notes, but the menu and the event are left
// alone.
bool announce_update(UpdateState& state, const UpdateHooks& hooks, Update update) {
  std::string version = update.version;
  auto held = state.pending.version();
  bool is_new = !held || *held != version;
  state.pending.set(std::move(update));
  log::info(kLogTarget, "update available: " + version);
  if (is_new) {
    if (hooks.rebuild_tray_menu) hooks.rebuild_tray_menu();
    if (hooks.emit) hooks.emit("app-update:available", nlohmann::json(version));
  }
  return is_new;
}

void run_check_pass(UpdateState& state, const UpdateHooks& hooks) {
  std::shared_ptr<SettingsStore> store = hooks.open_store ? hooks.open_store() : nullptr;
  if (store) {
    auto last = store->get_or<std::optional<std::uint64_t>>(kLastCheckedKey, std::nullopt);
    // Both layers must hold a value; with no usable stamp the check goes ahead.
    if (last && *last) {
      auto now = hooks.unix_now();
      // Stops at 0 instead of wrapping round, so a stamp later than the present time also skips
      // this pass.
      std::uint64_t age = now > **last ? now - **last : 0;
      // One day. The loop wakes every 21600 seconds, so after a check about three passes return
      // here before the next one goes out.
      if (age < 86400) return;
    }
  }

  std::expected<std::optional<Update>, std::string> outcome = std::unexpected(std::string());
  auto updater = hooks.build_updater();
  if (!updater)
    outcome = std::unexpected(updater.error());
  else
    outcome = updater->check();

  // Stamped whatever the outcome, so a failed check also waits out the day.
  if (store) (void)store->set(kLastCheckedKey, nlohmann::json(hooks.unix_now()));

  if (!outcome) {
    log::warn(kLogTarget, "update check failed: " + outcome.error());
  } else if (!*outcome) {
    log::info(kLogTarget, "up to date");
  } else {
    std::string version = (*outcome)->version;
    // announce_update stands first so that it runs even without a toast hook. Its answer keeps
    // later checks from showing a toast again for the same version.
    if (announce_update(state, hooks, std::move(**outcome)) && hooks.show_toast) {
      const auto& t = texts_for(hooks);
      hooks.show_toast(std::string(t.available_title), with_version(t.available_body, version), true);
    }
  }
}

void run_update_check_loop(UpdateState& state, const UpdateHooks& hooks,
                           const std::function<bool(std::chrono::seconds)>& sleep) {
  // `sleep` returns false to end the loop, here even before the first pass.
  if (!sleep(std::chrono::seconds(60))) return;
  do {
    run_check_pass(state, hooks);
  } while (sleep(std::chrono::seconds(21600)));
}

// The check on request neither reads nor writes the daily stamp and shows no toast. It answers
// JSON null when nothing newer exists.
std::expected<nlohmann::json, std::string> check_app_update(UpdateState& state, const UpdateHooks& hooks) {
  auto updater = hooks.build_updater();
  if (!updater) return std::unexpected(updater.error());
  auto found = updater->check();
  if (!found) return std::unexpected(found.error());
  if (!*found) return nlohmann::json(nullptr);
  // Built before the update is moved out below, which would leave these strings unspecified.
  nlohmann::json reply{{"version", (*found)->version},
                       {"notes", (*found)->notes ? nlohmann::json(*(*found)->notes) : nlohmann::json(nullptr)}};
  announce_update(state, hooks, std::move(**found));
  return reply;
}

void install_pending_update(UpdateState& state, const UpdateHooks& hooks) {
  auto update = state.pending.get();
  if (!update) return;
  // The exchange tests and sets in one step, so of two simultaneous requests only one goes on.
  if (state.install_running.exchange(true)) return;
  // The task may outlive this call, so hooks and update are copied in. The state is held by
  // reference and must outlive the task.
  auto run = [&state, hooks, u = std::move(*update)] { install_update_task(state, hooks, u); };
  if (hooks.spawn)
    hooks.spawn(std::move(run));
  else
    std::thread(std::move(run)).detach();
}

void install_update_task(UpdateState& state, const UpdateHooks& hooks, const Update& update) {
  log::info(kLogTarget, "installing " + update.version);
  std::expected<void, std::string> result;
  auto updater = hooks.build_updater();
  if (!updater) {
    result = std::unexpected(updater.error());
  } else {
    std::uint64_t downloaded = 0;
    auto on_chunk = [&](std::uint64_t chunk, std::optional<std::uint64_t> total) {
      downloaded += chunk;
      // Stays null when the total is unknown or 0. Otherwise 3 MB of 12 MB gives 25, capped at
      // 100.
      nlohmann::json progress = nullptr;
      if (total && *total != 0)
        progress = std::min(100.0, static_cast<double>(downloaded) / static_cast<double>(*total) * 100.0);
      if (hooks.emit) hooks.emit("app-update:progress", progress);
    };
    auto on_finish = [&] {
      if (hooks.emit) hooks.emit("app-update:progress", nlohmann::json(100));
    };
    auto package = updater->download_verified(update, on_chunk, on_finish);
    if (!package)
      result = std::unexpected(package.error());
    else if (hooks.apply)
      result = hooks.apply(update, *package);
    else
      result = std::unexpected(std::string("installing is not available in this build"));
  }
  // On success `install_running` stays set, so further install requests return at once.
  if (result) return;

  // Cleared before the toast appears, so a retry made in response to it is accepted. The pending
  // update is still held for that.
  state.install_running.store(false);
  log::error(kLogTarget, "install failed: " + result.error());
  if (hooks.show_toast) hooks.show_toast(std::string(texts_for(hooks).failed_title), result.error(), false);
}

// Created on first use, which the language makes thread-safe, and kept until the process exits.
UpdateState& process_update_state() {
  static UpdateState state;
  return state;
}

}  // namespace calyvane::app_update
