/*
 * Keeps child processes of the running program alive, one for each distinct rectangle the
 * wallpaper should cover. A pass, reconcile_locked, reads the settings, works out the wanted
 * rectangles, ends hosts that no longer fit and starts the lacking ones, pausing longer and longer
 * when hosts die soon after their start. Calls such as start_hosts and set_unloaded change flags
 * and then run a pass. Hosts, seed and backoff state are guarded by mu_, which the pass and its
 * helpers expect to be held already.
 */
#include "wallpaper/host_supervisor.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "logging/log.hpp"
#include "platform/data_dirs.hpp"
#include "platform/files.hpp"
#include "platform/shell/shell.hpp"
#include "settings/store_helpers.hpp"

namespace calyvane::wallpaper {

namespace {

constexpr std::string_view kHostSupervisorLog = kSupervisorTarget;

// Unicode white space at either end, as the seed is trimmed: ASCII spaces
// and controls, NEL, NBSP and the general-punctuation spaces.
std::size_t space_len_at(std::string_view s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  auto rest = s.substr(i);
  for (std::string_view sp : {"\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF",
                              "\xE2\x81\x9F", "\xE3\x80\x80"}) {
    if (rest.starts_with(sp)) return sp.size();
  }
  if (rest.size() >= 3 && rest.starts_with("\xE2\x80") && static_cast<unsigned char>(rest[2]) >= 0x80 &&
      static_cast<unsigned char>(rest[2]) <= 0x8A)
    return 3;
  return 0;
}

std::string trim_unicode(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    const auto n = space_len_at(s, begin);
    if (n == 0) break;
    begin += n;
  }
  std::size_t end = s.size();
  while (end > begin) {
    // Try each possible width of the last character.
    bool trimmed = false;
    // UTF-8 can't be read backwards directly, so each width is tried and accepted only if the
    // space found there ends exactly at end. For a text ending in C2 A0, width 1 sees A0 and
    // fails, width 2 matches and both bytes go.
    for (std::size_t w = 1; w <= 3 && w <= end - begin; ++w) {
      if (space_len_at(s, end - w) == w) {
        end -= w;
        trimmed = true;
        break;
      }
    }
    if (!trimmed) break;
  }
  return std::string(s.substr(begin, end - begin));
}

// The list must not be empty, since front() is read at once. Edges are summed in 64 bits so that
// position plus size can't overflow. Monitors {0,0,1920,1080} and {-1280,0,1280,1024} give
// {-1280,0,3200,1080}.
MonitorRect union_of(const std::vector<MonitorRect>& monitors) {
  std::int64_t left = monitors.front().x, top = monitors.front().y;
  std::int64_t right = left + monitors.front().width, bottom = top + monitors.front().height;
  for (const auto& m : monitors) {
    left = std::min<std::int64_t>(left, m.x);
    top = std::min<std::int64_t>(top, m.y);
    right = std::max<std::int64_t>(right, std::int64_t{m.x} + m.width);
    bottom = std::max<std::int64_t>(bottom, std::int64_t{m.y} + m.height);
  }
  return {static_cast<std::int32_t>(left), static_cast<std::int32_t>(top), static_cast<std::int32_t>(right - left),
          static_cast<std::int32_t>(bottom - top)};
}

}  // namespace

std::string_view monitor_mode_name(WallpaperMonitorMode mode) {
  switch (mode) {
    case WallpaperMonitorMode::Clone: return "clone";
    case WallpaperMonitorMode::Unique: return "unique";
    case WallpaperMonitorMode::Span: break;
  }
  return "span";
}

// A missing store, a value that is not text and an unknown name all mean Span.
WallpaperMonitorMode read_monitor_mode(const SettingsStore* store) {
  if (!store) return WallpaperMonitorMode::Span;
  auto value = store->get("wallpaperMonitorMode");
  if (!value || !value->is_string()) return WallpaperMonitorMode::Span;
  const auto& text = value->get_ref<const std::string&>();
  if (text == "clone") return WallpaperMonitorMode::Clone;
  if (text == "unique") return WallpaperMonitorMode::Unique;
  return WallpaperMonitorMode::Span;
}

// Without a readable text value the answer is true, so a missing setting does not stop the hosts;
// any text other than "space" does.
bool app_mode_is_space(const SettingsStore* store) {
  if (!store) return true;
  auto value = store->get("appMode");
  if (!value || !value->is_string()) return true;
  return value->get_ref<const std::string&>() == "space";
}

// Positions are made relative to the virtual screen's origin: a monitor at x = -1280 on a screen
// that also starts at -1280 gets 0. The resulting text also serves as the host's identity in later
// passes, so its format must stay the same between them.
std::string rect_argument(const MonitorRect& r, std::int32_t vx, std::int32_t vy) {
  return fmt::format("--rect={},{},{},{}", std::int64_t{r.x} - vx, std::int64_t{r.y} - vy, r.width, r.height);
}

std::optional<std::filesystem::path> find_wallpaper_dist(const std::filesystem::path& resource_dir) {
  // The first folder that holds wallpaper.html wins. The error_code form makes an unreadable path
  // count as absent instead of throwing.
  for (const auto& candidate : {resource_dir / "_up_" / "dist", resource_dir / "dist", resource_dir}) {
    std::error_code ec;
    if (std::filesystem::exists(candidate / "wallpaper.html", ec)) return candidate;
  }
  return std::nullopt;
}

// Only the clock and the time source get defaults here. The displays and the launcher are used
// without a check later, so the caller must supply them.
WallpaperHost::WallpaperHost(SupervisorEnv env) : env_(std::move(env)) {
  if (!env_.clock) env_.clock = &steady_clock();
  if (!env_.unix_nanos) {
    env_.unix_nanos = [] {
      return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                            std::chrono::system_clock::now().time_since_epoch())
                                            .count());
    };
  }
}

WallpaperHost::~WallpaperHost() {
  std::lock_guard lock(mu_);
  kill_all();
}

// Needs mu_ held. The list is emptied before the processes are ended, so hosts_ never names one
// that is being ended here.
void WallpaperHost::kill_all() {
  auto hosts = std::move(hosts_);
  hosts_.clear();
  for (auto& h : hosts) h.process->terminate();
}

// Lists the rectangles as finished arguments. Span gives at most one, the other modes one per
// monitor; the primary monitor is the last resort, and an empty list means that nothing can be
// placed.
std::vector<std::string> WallpaperHost::wanted_rects(WallpaperMonitorMode mode) {
  const auto layout = env_.displays->layout();
  const MonitorRect& v = layout.virtual_screen;
  const auto& monitors = layout.monitors;
  std::vector<std::string> wanted;
  auto primary_fallback = [&] {
    if (auto p = env_.displays->primary()) wanted.push_back(rect_argument(*p, v.x, v.y));
  };
  if (mode == WallpaperMonitorMode::Span) {
    if (!monitors.empty()) {
      wanted.push_back(rect_argument(union_of(monitors), v.x, v.y));
    } else if (v.width >= 1 && v.height >= 1) {
      // The whole virtual screen starts at 0,0 because positions are relative to its own origin.
      wanted.push_back(fmt::format("--rect=0,0,{},{}", v.width, v.height));
    } else {
      primary_fallback();
    }
  } else if (!monitors.empty()) {
    for (const auto& m : monitors) wanted.push_back(rect_argument(m, v.x, v.y));
  } else {
    primary_fallback();
  }
  return wanted;
}

// Malformed JSON, a missing seed or a blank one leaves the current seed as it is. Only when there
// has been none so far is one made from the time in hex, and it then stays until the settings name
// another. Running hosts keep the seed they were started with.
void WallpaperHost::refresh_seed(const std::optional<std::filesystem::path>& path) {
  // An unchanged file gives the seed it gave before: it is not read again.
  if (path) {
    if (auto text = settings_file_.read_if_changed(*path, static_cast<std::int64_t>(env_.unix_nanos()))) {
      auto root = nlohmann::json::parse(*text, nullptr, false);
      if (root.is_object()) {
        auto scene = root.find("scene");
        if (scene != root.end() && scene->is_object()) {
          auto seed = scene->find("seed");
          if (seed != scene->end() && seed->is_string()) {
            auto trimmed = trim_unicode(seed->get_ref<const std::string&>());
            if (!trimmed.empty() && trimmed != seed_) {
              log::info(kHostSupervisorLog, "scene.seed changed in store; respawns will use it");
              seed_ = std::move(trimmed);
            }
          }
        }
      }
    }
  }
  if (seed_.empty()) seed_ = fmt::format("{:x}", env_.unix_nanos());
}

namespace {

// How a host ended, for the fast-death line.
std::string host_end_text(const std::optional<platform::ExitStatus>& status) {
  if (!status) return "end unknown";
  if (status->signal != 0) return fmt::format("signal: {}", status->signal);
  return fmt::format("exit status: {}", status->code);
}

}  // namespace

// Takes the outcome of one pass into the backoff state. A reset wins over deaths seen in the same
// pass: the count returns to zero and those deaths are not added. Giving up is reported only by
// the call that crosses the limit; later ones return an empty result.
HostPassResult WallpaperHost::apply_backoff(bool reset, const std::vector<std::string>& deaths, Clock::TimePoint now) {
  const auto tally = static_cast<std::uint64_t>(deaths.size());
  if (reset) {
    fast_deaths_ = 0;
    backoff_until_.reset();
    gave_up_ = false;
    return {};
  }
  if (tally == 0) return {};
  // Added in 64 bits and capped, so the 32-bit count can't wrap round to a small number and start
  // the respawning again.
  const std::uint64_t sum = std::uint64_t{fast_deaths_} + tally;
  fast_deaths_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(sum, std::numeric_limits<std::uint32_t>::max()));
  if (fast_deaths_ > kMaxFastDeaths) {
    if (gave_up_) return {};
    gave_up_ = true;
    log::errorf(kHostSupervisorLog,
                "wallpaper host died {} times in a row (each < {}s); giving up respawning — a manual re-attach resets "
                "it",
                fast_deaths_, kFastDeathLimit.count());
    return {true, fast_deaths_};
  }
  // The pause doubles with the count: one death waits the base time, two twice and three four
  // times as long, up to the cap. Two deaths in one pass go straight to the second step. The count
  // is at least 1 here, so the shift is not negative.
  auto delay = kBackoffBase * (1LL << (fast_deaths_ - 1));
  if (delay > kBackoffCap) delay = kBackoffCap;
  backoff_until_ = now + std::chrono::duration_cast<Clock::Duration>(delay);
  std::string how;
  for (const auto& d : deaths) how += (how.empty() ? "" : ", ") + d;
  log::warnf(kHostSupervisorLog, "wallpaper host fast-death #{} ({}); backing off {}s before respawn", fast_deaths_, how,
             delay.count());
  return {};
}

// Returns the error text, or nothing when the host was started and added to hosts_. A missing page
// folder is only logged and does not prevent the start.
std::optional<std::string> WallpaperHost::spawn_one(const std::string& rect, const std::optional<std::string>& salt) {
  auto program = env_.executable ? env_.executable() : std::nullopt;
  if (!program) return std::string("the running program's path is unknown");
  std::vector<std::string> args{"--wallpaper-host", rect, "--ttl=0", "--dcomp", "--webview2", "--seed=" + seed_};
  if (salt) args.push_back("--seed-salt=" + *salt);
  if (auto settings = settings_file_path()) args.push_back("--settings=" + settings->string());
  std::optional<std::filesystem::path> dist;
  if (auto resources = env_.resource_dir ? env_.resource_dir() : std::nullopt) dist = find_wallpaper_dist(*resources);
  if (dist) {
    args.push_back("--wallpaper-dir=" + dist->string());
  } else {
    log::warn(kHostSupervisorLog, "no bundled wallpaper dist found (resources / repo dist) — the host has no offline fallback");
  }
  auto started = env_.launcher->spawn(*program, args);
  if (!started) return started.error();
  auto process = std::move(*started);
  log::infof(kHostSupervisorLog, "spawned wallpaper-host (pid {}) {}", process->pid(), rect);
  hosts_.push_back({std::move(process), rect, env_.clock->now()});
  return std::nullopt;
}

// Runs one whole pass and needs mu_ held. The early returns matter: when hosts are not wanted
// nothing is counted as a death, and after giving up or during a backoff the pass still drops dead
// hosts but starts none.
HostPassResult WallpaperHost::reconcile_locked() {
  // One look at the settings store for the whole pass; the path is worked
  // out once for it and for the seed.
  std::optional<std::filesystem::path> settings_path;
  if (auto path = settings_file_path()) settings_path = std::move(*path);
  std::shared_ptr<SettingsStore> store;
  if (settings_path) {
    if (auto opened = SettingsStore::open(*settings_path)) store = std::move(*opened);
  }
  const SettingsStore* settings = store.get();
  if (!app_mode_is_space(settings) || !enabled_ || unloaded_) {
    kill_all();
    return {};
  }
  const auto mode = read_monitor_mode(settings);
  const auto wanted = wanted_rects(mode);

  // Rectangles alone don't show a change of mode: with a single monitor, Span and Clone give the
  // same one, and the old host would be kept. So a new mode starts from an empty list.
  if (last_mode_ && *last_mode_ != mode) kill_all();
  last_mode_ = mode;

  refresh_seed(settings_path);

  const std::size_t previous_count = last_rect_count_;
  const bool glitch = wanted.size() < previous_count;
  if (glitch) {
    log::warnf(kHostSupervisorLog, "monitor count dropped {}->{}; keeping live hosts this tick (transient-glitch guard)",
               previous_count, wanted.size());
  }
  // Stored even when the count dropped, so the guard lasts for one pass. Going from 2 to 1 keeps
  // both hosts; if the next pass still finds 1, the count no longer falls and the surplus host is
  // ended.
  last_rect_count_ = wanted.size();

  const auto now = env_.clock->now();
  bool reset = false;
  std::vector<std::string> deaths;
  std::vector<Child> kept;
  for (auto& h : hosts_) {
    const bool dead = h.process->ended();
    // A clock reading earlier than the start also counts as fast.
    const bool fast = now < h.spawned_at || now - h.spawned_at < kFastDeathLimit;
    if (dead) {
      if (fast) deaths.push_back(host_end_text(h.process->exit_status()));
      h.process->terminate();
      if (!fast) {
        // A host that lived past the limit clears the count even though it has now died, so it is
        // replaced in this same pass unless another reason prevents it.
        reset = true;
      }
    } else if (glitch || std::find(wanted.begin(), wanted.end(), h.rect) != wanted.end()) {
      // A live host that has passed the limit shows that hosts can run, which ends a backoff and
      // also lifts an earlier giving up.
      if (!fast) reset = true;
      kept.push_back(std::move(h));
    } else {
      h.process->terminate();
    }
  }
  hosts_ = std::move(kept);

  const auto first = apply_backoff(reset, deaths, now);
  if (gave_up_) return first;
  // Hosts that still run stay untouched while the pause lasts; only new starts wait.
  if (backoff_until_ && now < *backoff_until_) return first;

  bool spawn_failed = false;
  if (!wanted.empty()) {
    if (rects_missing_) {
      log::infof(kHostSupervisorLog, "monitor rects recovered ({} rect(s)) — respawning wallpaper host(s)", wanted.size());
      rects_missing_ = false;
    }
    for (std::size_t i = 0; i < wanted.size(); ++i) {
      const auto& rect = wanted[i];
      // hosts_ grows inside this loop, so two monitors with the same rectangle, as when mirrored,
      // get a single host.
      const bool live = std::any_of(hosts_.begin(), hosts_.end(), [&](const Child& h) { return h.rect == rect; });
      if (live) continue;
      std::optional<std::string> salt;
      // The first monitor goes without a salt and the others get m1, m2 and so on by their place
      // in the list, which lets hosts with the same seed be told apart.
      if (mode == WallpaperMonitorMode::Unique && i > 0) salt = fmt::format("m{}", i);
      if (auto error = spawn_one(rect, salt)) {
        log::warnf(kHostSupervisorLog, "spawn_one failed for {}: {}", rect, *error);
        spawn_failed = true;
      }
    }
  } else if (hosts_.empty() && !rects_missing_) {
    // Logged once per outage: rects_missing_ blocks repeats until a pass finds a rectangle again.
    log::error(kHostSupervisorLog,
               "wallpaper attached but NO spawnable monitor rect (all displays unenumerable, primary fallback failed) "
               "— desktop is BLANK; retrying on next watchdog tick / display change");
    rects_missing_ = true;
  }

  // Failed starts count as one fast death for the pass, however many rectangles failed, so a
  // program that can't be started also runs into the backoff and the limit.
  const auto second =
      apply_backoff(false, spawn_failed ? std::vector<std::string>{"not started"} : std::vector<std::string>{}, now);
  return first.gave_up_now ? first : second;
}

HostPassResult WallpaperHost::reconcile_now() {
  std::lock_guard lock(mu_);
  return reconcile_locked();
}

// Clears the failure history first, so a manual start gets a full set of attempts even after
// giving up.
HostPassResult WallpaperHost::start_hosts() {
  std::lock_guard lock(mu_);
  enabled_ = true;
  gave_up_ = false;
  fast_deaths_ = 0;
  backoff_until_.reset();
  return reconcile_locked();
}

HostPassResult WallpaperHost::stop_hosts() {
  std::lock_guard lock(mu_);
  // Counted before the pass, which empties hosts_.
  const auto live = hosts_.size();
  enabled_ = false;
  gave_up_ = false;
  auto result = reconcile_locked();
  if (live > 0) log::infof(kHostSupervisorLog, "wallpaper-host stopped ({} host(s), detach)", live);
  return result;
}

HostPassResult WallpaperHost::set_unloaded(bool unloaded) {
  std::lock_guard lock(mu_);
  // Only the change from unloaded to loaded clears the history. Repeating false leaves a running
  // backoff in place.
  if (!unloaded && unloaded_) {
    gave_up_ = false;
    fast_deaths_ = 0;
    backoff_until_.reset();
  }
  unloaded_ = unloaded;
  return reconcile_locked();
}

bool WallpaperHost::desktop_ready() {
  if (env_.desktop_ready) return env_.desktop_ready();
  return !env_.displays->monitors().empty();
}

bool WallpaperHost::host_mode_active() {
  std::lock_guard lock(mu_);
  return enabled_ && !gave_up_;
}

// Unlike stop_hosts, this waits for the processes to end. The hosts are moved out under the lock
// and waited for without it, so other calls are not held up, and enabled_ is cleared first so that
// a pass in between starts nothing.
void WallpaperHost::stop_all(std::chrono::milliseconds limit) {
  std::vector<Child> hosts;
  {
    std::lock_guard lock(mu_);
    enabled_ = false;
    hosts = std::move(hosts_);
    hosts_.clear();
  }
  const auto live = hosts.size();
  // Every host gets its end first, then the waits: the whole set goes in
  // about the time of the slowest one, within the limit.
  for (auto& h : hosts) h.process->kill();
  // One deadline serves all hosts. With a limit of 500 ms, if the first takes 300 the second has
  // 200 left; once the time is used up, the rest are waited for with zero.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (auto& h : hosts) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    (void)h.process->wait(std::max(left, std::chrono::milliseconds{0}));
  }
  if (live > 0) log::infof(kHostSupervisorLog, "wallpaper-host stopped ({} host(s), exit)", live);
}

// Everything is copied under one lock, so the values belong to the same moment.
HostSnapshot WallpaperHost::snapshot() {
  std::lock_guard lock(mu_);
  HostSnapshot s;
  for (const auto& h : hosts_) s.hosts.push_back({h.process->pid(), h.rect});
  s.seed = seed_;
  s.backoff_until = backoff_until_;
  s.fast_deaths = fast_deaths_;
  s.enabled = enabled_;
  s.gave_up = gave_up_;
  s.unloaded = unloaded_;
  s.rects_missing = rects_missing_;
  return s;
}

// Sends the event only for the pass that gave up, so the front end hears of each giving up once
// and not on every later pass.
void emit_host_failed(shell::Shell& shell, const HostPassResult& result) {
  if (!result.gave_up_now) return;
  try {
    shell.emit(kHostFailedEvent, nlohmann::json{{"attempts", result.attempts}});
  } catch (...) {
    // A failure to tell the front end changes nothing here.
  }
}

}  // namespace calyvane::wallpaper
