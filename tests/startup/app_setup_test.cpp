// The setup sequence behind a headless shell, with the subsystems it calls
// replaced by a recording fake, against a real data folder.
#include "startup/app_setup.hpp"
#include "settings/video_settings.hpp"

#include "commands/local_videos/library_state.hpp"
#include "services/file_watcher.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "logging/log_manager.hpp"
#include "platform/data_dirs.hpp"
#include "platform/headless/headless_shell.hpp"
#include "platform/sim/sim_desktop.hpp"
#include "startup/panic_handler.hpp"
#include "startup/recovery.hpp"
#include "startup/setup_threads.hpp"
#include "services/pause_reasons.hpp"
#include "settings/store_helpers.hpp"
#include "support/log_capture.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "ui/layout_mode.hpp"
#include "ui/settings_window_state.hpp"

namespace calyvane {
namespace {

using namespace std::chrono_literals;

// Records each subsystem call by name, in the order made. Overrides here note the name and mostly
// forward to the base class; steps with no override, such as init_system_state or start_hosts,
// still reach the list because the base class reports them through the virtual called().
class RecordingServices : public SetupServices {
 public:
  // Answers a copy made under the lock, so a test can search it while threads started by setup are
  // still recording.
  std::vector<std::string> calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }
  // Matches the whole recorded name. For build_tray_menu and log_window_dpi that includes the
  // arguments or label that were added to it.
  bool saw(std::string_view name) const {
    auto c = calls();
    return std::find(c.begin(), c.end(), name) != c.end();
  }
  // When set, build_tray_menu() is still recorded but answers this error in place of a menu,
  // without reaching the base class.
  std::optional<AppError> tray_menu_error;

  // The label becomes part of the name, so the prewarm of the settings window and the setup of the
  // main window are separate entries.
  void log_window_dpi(std::string_view label, shell::ShellWindow*) override {
    called(std::string("log_window_dpi:") + std::string(label));
  }
  Result<shell::Menu> build_tray_menu(shell::Shell& s, bool host, bool paused) override {
    // The two flags go into the recorded name, which lets a test check that a restored pause had
    // already taken effect when the menu was built.
    called(fmt::format("build_tray_menu(host={}, paused={})", host, paused));
    if (tray_menu_error) return fail(*tray_menu_error);
    return SetupServices::build_tray_menu(s, host, paused);
  }
  // Recorded only: the real ones locate yt-dlp and start the daily update.
  void init_video_state(shell::Shell&, const std::filesystem::path&, const EmbeddedBinaries*) override {
    called("init_video_state");
  }
  void start_ytdlp_update_loop(shell::Shell&) override { called("start_ytdlp_update_loop"); }
  void init_youtube_state(shell::Shell&, const std::optional<std::filesystem::path>&) override {
    called("init_youtube_state");
  }
  // Recorded, then the real ones: they only build state objects.
  void init_mpv_state(shell::Shell& s) override {
    called("init_mpv_state");
    SetupServices::init_mpv_state(s);
  }
  void init_catalog_state(shell::Shell& s) override {
    called("init_catalog_state");
    SetupServices::init_catalog_state(s);
  }
  void apply_ytdlp_cookies(const VideoSettings& v) override {
    called("apply_ytdlp_cookies");
    SetupServices::apply_ytdlp_cookies(v);
  }
  void restore_startup_video(shell::Shell& s) override {
    called("restore_startup_video");
    SetupServices::restore_startup_video(s);
  }
  void start_space_rotation(shell::Shell& s) override {
    called("start_space_rotation");
    SetupServices::start_space_rotation(s);
  }
  // Recorded, then the real ones: the popup, the exit coordinator and the
  // tray are this program's own.
  std::optional<shell::LogicalSize> load_popup_bounds() override {
    called("load_popup_bounds");
    return SetupServices::load_popup_bounds();
  }
  Result<std::shared_ptr<shell::ShellWindow>> create_settings_window(shell::Shell& s, shell::LogicalSize size) override {
    called("create_settings_window");
    return SetupServices::create_settings_window(s, size);
  }
  void init_cleanup_coordinator(shell::Shell& s) override {
    called("init_cleanup_coordinator");
    SetupServices::init_cleanup_coordinator(s);
  }
  std::string tray_tooltip_text(bool paused) override {
    called("tray_tooltip_text");
    return SetupServices::tray_tooltip_text(paused);
  }
  void set_user_pause() override {
    called("set_user_pause");
    SetupServices::set_user_pause();
  }
  void rebuild_tray_menu(shell::Shell& s) override {
    called("rebuild_tray_menu");
    SetupServices::rebuild_tray_menu(s);
  }
  void open_compact(shell::Shell& s) override {
    called("open_compact");
    SetupServices::open_compact(s);
  }
  // Answers found at the first look, so the deferred start has no reason to wait or look again;
  // the host mode test counts exactly one call.
  bool find_progman_workerw() override {
    called("find_progman_workerw");
    return true;
  }

 protected:
  // Hook shared by the overrides above and the base class. A bare "build_tray_menu" is dropped
  // because the override already recorded the form with arguments: "build_tray_menu(host=false,
  // paused=false)" has a parenthesis and is kept. "rebuild_tray_menu" does not start with that
  // prefix, so it is kept too.
  void called(std::string_view name) override {
    std::lock_guard lock(mu_);
    if (!name.starts_with("build_tray_menu") || name.find('(') != std::string_view::npos) calls_.emplace_back(name);
  }

 private:
  // Mutable so that the const calls() can lock it. It guards calls_, which the deferred start also
  // appends to from outside the test's thread.
  mutable std::mutex mu_;
  std::vector<std::string> calls_;
};

// Gives each test its own data folder and starts shells on it. Settings written to the store
// survive from one run() to the next within a test, which is how the tests play out a second start
// or a start after a crash.
class SetupTest : public ::testing::Test {
 protected:
  SetupTest() { std::filesystem::create_directories(dir_.path() / "appdata"); }
  // Stops while the members still exist, so threads and logging end before the folder and the
  // environment variable go away.
  ~SetupTest() override { stop(); }

  // Runs setup once in a fresh shell; answers what start() answered.
  Result<void> run(std::shared_ptr<RecordingServices> services, bool tray_host = true) {
    // Ends the shell of an earlier run() in the same test, but leaves the data folder alone, so
    // the new start sees what the last one stored.
    stop();
    reset_session_start_guard();
    services_ = services;
    shell::ShellBuilder b;
    SetupOptions options;
    options.start_logging = [this](shell::Shell& s) {
      LoggingOptions o;
      o.logs_dir = dir_.path() / "local" / "logs";
      // Holds a reference to the shell, so logging has to be stopped before the shell is
      // destroyed. stop() keeps that order.
      o.emitter = [&s](std::string_view e, const nlohmann::json& p) { s.emit(e, p); };
      o.stderr_sink = [](std::string_view) {};
      o.filter_text = "info";
      o.color = false;
      return init_logging(std::move(o));
    };
    // Captures services and options by value: the builder is moved into the shell, which outlives
    // this function's locals.
    b.setup([services, options](shell::Shell& s) -> Result<void> {
      // The configuration's hidden anchor window exists before setup.
      shell::WindowOptions main;
      main.label = "main";
      // Starts visible, so the host mode test's check that the window is hidden shows that setup
      // hid it.
      main.visible = true;
      CALYVANE_TRY(auto w, s.create_window(main));
      (void)w;
      return run_setup(s, services, options);
    });
    shell::HeadlessOptions headless{{1, 1}};
    headless.tray_host = tray_host;
    shell_ = std::make_unique<shell::HeadlessShell>(std::move(b), headless);
    auto started = shell_->start();
    // A snapshot taken when start() returns, also after a failed start. logged() and messages()
    // read only this copy, so lines written later by background threads are not in it.
    if (auto* logging = setup_logging_system()) lines_ = logging->manager->entries();
    return started;
  }

  // The order matters: first the threads, which may still log, then logging, whose emitter refers
  // to the shell, and the shell last. It may be called with no shell, as the first run() does.
  void stop() {
    if (shell_) {
      if (auto threads = shell_->state().try_get<SetupThreads>()) threads->stop();
    }
    stop_setup_logging();
    shell_.reset();
    reset_session_start_guard();
  }

  // Messages of one module in the order they were logged, which lets a test check positions as
  // well as presence.
  std::vector<std::string> messages(std::string_view module) const {
    std::vector<std::string> out;
    for (const auto& e : lines_) {
      if (e.module == module) out.push_back(e.message);
    }
    return out;
  }
  // Compares the full message, emoji and spacing included, so a change of wording in the setup
  // code fails the tests that quote it.
  bool logged(std::string_view message) const {
    return std::any_of(lines_.begin(), lines_.end(), [&](const LogEntry& e) { return e.message == message; });
  }

  // Must stay above env_, whose initialiser reads dir_.path(). Members are destroyed in reverse
  // order, so the shell goes before the variable, and the variable before the folder.
  testing::TempDir dir_;
  testing::ScopedEnv env_{"CALYVANE_DATA_DIR", dir_.path().string()};
  std::unique_ptr<shell::HeadlessShell> shell_;
  std::shared_ptr<RecordingServices> services_;
  std::vector<LogEntry> lines_;
};

// A desktop without a tray host is no error: the start succeeds and reaches the event loop, but
// step 4 logs its "not shown" lines in place of both success lines.
TEST_F(SetupTest, WithoutATrayHostStepFourSaysTheIconIsNotShown) {
  testing::ScopedEnv legacy("CALYVANE_LEGACY_WALLPAPER", "");
  ASSERT_TRUE(run(std::make_shared<RecordingServices>(), /*tray_host=*/false));
  EXPECT_TRUE(logged("⚠️  [Step 4/7] System tray not shown (no tray host on this desktop)"));
  EXPECT_TRUE(logged("no tray host on this desktop: the tray icon is not shown; a second launch opens the settings window"));
  EXPECT_FALSE(logged("✅ [Step 4/7] System tray created successfully"));
  EXPECT_FALSE(logged("Tray icon created successfully"));
  EXPECT_TRUE(logged("📡 Starting event loop..."));
}

// A first start on an empty data folder, checked three ways: the step messages, the log lines
// around them, and the exact order of subsystem calls.
TEST_F(SetupTest, RunsTheSevenStepsInOrderAndCallsEachSubsystemInItsPlace) {
  testing::ScopedEnv legacy("CALYVANE_LEGACY_WALLPAPER", "");
  auto services = std::make_shared<RecordingServices>();
  ASSERT_TRUE(run(services));

  std::vector<std::string> steps;
  // Keeps only the step lines, so other STARTUP messages logged between them do not disturb the
  // comparison.
  for (const auto& m : messages("STARTUP")) {
    if (m.find("[Step ") != std::string::npos) steps.push_back(m);
  }
  // Compares whole lists, so a missing, extra or swapped step fails, as does a start line without
  // its matching end line.
  EXPECT_EQ(steps, (std::vector<std::string>{
                       "⚙️  [Step 1/7] Creating settings UI state...",
                       "✅ [Step 1/7] Settings UI state created (mode: Compact)",
                       "🔄 [Step 2/7] Performing crash recovery check...",
                       "✅ [Step 2/7] Recovery complete (previous_clean_shutdown: true)",
                       "💾 [Step 3/7] Initializing application state...",
                       "✅ [Step 3/7] Application state initialized",
                       "🔔 [Step 4/7] Creating system tray...",
                       "✅ [Step 4/7] System tray created successfully",
                       "🪟 [Step 5/7] Setting up main window...",
                       "✅ [Step 5/7] Main window configured",
                       "🖼️  [Step 6/7] Saving current wallpapers for all monitors...",
                       "✅ [Step 6/7] Wallpapers saved successfully",
                       "📺 [Step 7/7] Starting display monitor service...",
                       "✅ [Step 7/7] Display monitor service started",
                   }));
  const auto startup = messages("STARTUP");
  EXPECT_EQ(startup.front(), "Logging system initialized");
  EXPECT_EQ(startup[1], "Logging system initialized");
  // Only the beginning is compared, because the temporary folder's path differs from run to run.
  EXPECT_TRUE(startup[2].starts_with("DATA DIR OVERRIDE: every app-owned tree is under ")) << startup[2];
  // Counted from the end, so the number of lines logged in between is free to change.
  EXPECT_EQ(std::vector<std::string>(startup.end() - 3, startup.end()),
            (std::vector<std::string>{"🎉 ===== Calyvane Ready =====", "🚀 Application initialized successfully",
                                      "📡 Starting event loop..."}));
  // Presence only: these lines may come from any module and in any order.
  for (const char* line : {"Video state initialized (cache ready; yt-dlp probed lazily)", "Local videos state initialized",
                           "File watcher initialized", "MPV state initialized", "YouTube state initialized",
                           "System state initialized", "Cleanup coordinator initialized",
                           "Catalog state initialized (wallpaper sources)", "???  Wallpaper host mode OFF (legacy in-window path)",
                           "👋 First run — opening the settings window once"}) {
    EXPECT_TRUE(logged(line)) << line;
  }
  // Nothing is stored in the new folder, so this is the size used when no popup bounds were saved.
  EXPECT_TRUE(logged("📏 Loaded popup bounds: 780x660"));
  EXPECT_TRUE(logged("Window resized to 1920x1080 at (0, 0), real DPR=1"));
  EXPECT_TRUE(logged("auto-check off (debug build or test data root)"));

  // The full list also shows what must not happen on a plain start: no
  // restore_wallpapers_from_settings or lift_freeze_frame without the stored freeze flag, and no
  // find_progman_workerw or start_hosts with host mode off. It ends in open_compact because this
  // is a first run.
  EXPECT_EQ(services->calls(), (std::vector<std::string>{
                                   "load_popup_bounds",
                                   "create_settings_window",
                                   "log_window_dpi:settings PREWARM (Step1, pre-attach)",
                                   "apply_ytdlp_cookies",
                                   "init_video_state",
                                   "init_mpv_state",
                                   "init_youtube_state",
                                   "init_system_state",
                                   "init_cleanup_coordinator",
                                   "init_catalog_state",
                                   "host_mode_active",
                                   "build_tray_menu(host=false, paused=false)",
                                   "tray_tooltip_text",
                                   "log_window_dpi:main setup (startup, pre-attach)",
                                   "save_monitor_wallpapers",
                                   "restore_startup_video",
                                   "start_fullscreen_monitor",
                                   "start_display_monitor",
                                   "start_space_rotation",
                                   "start_ytdlp_update_loop",
                                   "open_compact",
                               }));
  // Registered before anything that looks them up.
  EXPECT_TRUE(shell_->state().try_get<LogManager>());
  EXPECT_TRUE(shell_->state().try_get<commands::LocalVideosState>());
  EXPECT_TRUE(shell_->state().try_get<services::FileWatcherState>());
  EXPECT_TRUE(shell_->state().try_get<SettingsWindowUiState>());
  EXPECT_TRUE(shell_->tray(kTrayId));
  EXPECT_TRUE(logging_ready());
}

// Opening a FIFO for reading normally blocks until something opens it for writing, so a plain read
// of the index would hang the start here.
TEST_F(SetupTest, AFifoAtTheLibraryIndexDoesNotHoldUpStepThree) {
  testing::ScopedEnv legacy("CALYVANE_LEGACY_WALLPAPER", "");
  const auto index = local_data_dir() / "local_videos_index.json";
  std::filesystem::create_directories(index.parent_path());
  ASSERT_EQ(::mkfifo(index.c_str(), 0600), 0);
  // Runs on its own thread so the test can give up waiting. The future's destructor waits for that
  // thread, so a blocked start must be released before the test can return.
  auto started = std::async(std::launch::async, [this] { return run(std::make_shared<RecordingServices>()); });
  if (started.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    // Let the blocked reader go before failing.
    if (int fd = ::open(index.c_str(), O_WRONLY | O_NONBLOCK); fd >= 0) ::close(fd);
    // The short-lived writer lets the blocked open return and the read meet end of file. run() has
    // to finish before the test leaves, since it works on the fixture's members.
    started.wait();
    FAIL() << "the start waited for a writer of the FIFO";
  }
  ASSERT_TRUE(started.get());
  EXPECT_TRUE(logged("✅ [Step 3/7] Application state initialized"));
  EXPECT_TRUE(logged("📡 Starting event loop..."));
  EXPECT_EQ(std::filesystem::status(index).type(), std::filesystem::file_type::fifo) << "left as it is";
}

// Three starts on one data folder. The first finds no key, opens the popup and stores true; the
// second finds true and stays closed; the third finds false and stays closed too, with false left
// in place. So it is the presence of the key that counts, not its value.
TEST_F(SetupTest, PopupOpensOnTheFirstRunOnly) {
  testing::ScopedEnv legacy("CALYVANE_LEGACY_WALLPAPER", "1");
  struct Run {
    std::optional<nlohmann::json> first_run_shown;  // set before the run; none: leave as it is
    bool opens;
  };
  for (const auto& r : {Run{std::nullopt, true}, Run{std::nullopt, false}, Run{false, false}}) {
    if (r.first_run_shown) {
      ASSERT_TRUE(store_set_and_save(kFirstRunKey, *r.first_run_shown));
    }
    auto services = std::make_shared<RecordingServices>();
    ASSERT_TRUE(run(services));
    EXPECT_EQ(services->saw("open_compact"), r.opens);
    // The settings window exists in all three runs, since step 1 creates it ahead of time; only
    // its visibility differs.
    EXPECT_EQ(*shell_->window("settings")->is_visible(), r.opens);
    auto stored = (*open_settings_store())->get(kFirstRunKey);
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, r.first_run_shown.value_or(true));
  }
}

// Three stored values, each steering a different part of setup: the freeze flag, the user's pause
// and the clean shutdown mark.
TEST_F(SetupTest, StoredStateChangesWhatTheStepsDo) {
  testing::ScopedEnv legacy("CALYVANE_LEGACY_WALLPAPER", "1");
  ASSERT_TRUE(store_set_and_save("freezeFrameActive", true));
  ASSERT_TRUE(store_set_and_save("scene", {{"userPaused", true}}));
  ASSERT_TRUE(store_set_and_save("session", {{"cleanShutdown", false}}));
  auto services = std::make_shared<RecordingServices>();
  ASSERT_TRUE(run(services));
  auto calls = services->calls();
  // Index of the first call with that name, or calls.size() if there is none, so a missing name on
  // the left of EXPECT_LT fails the check.
  auto at = [&](std::string_view n) { return std::find(calls.begin(), calls.end(), n) - calls.begin(); };
  EXPECT_LT(at("restore_wallpapers_from_settings"), at("apply_ytdlp_cookies"));
  // The user's pause is in the set before the tray is built.
  EXPECT_NE(services::pause_reasons() & services::kPauseUser, 0u);
  // The pause reasons belong to the process, not to the shell, so the bit is cleared here to keep
  // it from reaching later tests.
  services::change_pause_reason(services::kPauseUser, false);
  // An index below the size means the call was made: the menu was built with paused=true.
  EXPECT_LT(at("build_tray_menu(host=false, paused=true)"), static_cast<long>(calls.size()));
  // Lifting comes first, since otherwise step 6 would save the freeze frame as the user's
  // wallpaper.
  EXPECT_LT(at("lift_freeze_frame"), at("save_monitor_wallpapers"));
  EXPECT_TRUE(logged("Restored user pause from settings"));
  EXPECT_TRUE(logged("✅ [Step 2/7] Recovery complete (previous_clean_shutdown: false)"));
}

// A start after a crash during a freeze, on the simulated desktop: step 2
// puts the user's wallpapers back from the store, step 6 lifts the frame the
// crashed run left and saves the user's wallpapers again, not the frame.
TEST_F(SetupTest, StartAfterACrashDuringAFreezeBringsTheUserWallpaperBack) {
  testing::ScopedEnv legacy("CALYVANE_LEGACY_WALLPAPER", "1");
  auto desk = std::make_shared<sim::SimDesktop>();
  const auto monitor = desk->monitor_handles().at(0);
  desk->set_monitor_wallpaper(monitor, "/home/ada/lake.jpg");
  // Each start gets a new recorder but the same simulated desktop, so the wallpaper set in one run
  // is what the next one finds.
  auto with_desk = [desk] {
    auto services = std::make_shared<RecordingServices>();
    services->desktop_wallpaper = [desk] { return std::static_pointer_cast<win::DesktopWallpaper>(desk); };
    return services;
  };
  // An ordinary first start, needed so that step 6 stores lake.jpg; the second start has only that
  // record to restore from.
  ASSERT_TRUE(run(with_desk()));
  stop();

  // The crashed run's freeze: its frame on the desktop, the flag set.
  const auto frame = dir_.path() / "local" / "freeze" / "frame0_0_1920_1080.png";
  std::filesystem::create_directories(frame.parent_path());
  // The temporary stream closes at the end of the statement, so the file is on disk before the
  // next start and its removal can be checked below.
  std::ofstream(frame) << "png";
  desk->set_monitor_wallpaper(monitor, frame.string());
  ASSERT_TRUE(store_set_and_save("freezeFrameActive", true));
  ASSERT_TRUE(store_set_and_save("session", {{"cleanShutdown", false}}));

  ASSERT_TRUE(run(with_desk()));
  EXPECT_EQ(desk->monitor_wallpaper(monitor), "/home/ada/lake.jpg");
  EXPECT_FALSE(std::filesystem::exists(frame));
  auto store = open_settings_store().value();
  // The key has to be present and false; a missing key would not compare equal.
  EXPECT_EQ(store->get("freezeFrameActive"), nlohmann::json(false));
  auto saved = store->get("saved_monitor_wallpapers");
  ASSERT_TRUE(saved);
  EXPECT_EQ((*saved)[0]["wallpaper_path"], "/home/ada/lake.jpg");
  EXPECT_TRUE(logged("✅ [Step 6/7] Wallpapers saved successfully"));
}

// With the variable unset, host mode is on, and the wallpaper hosts are started by a deferred
// sequence that may still be running when start() returns.
TEST_F(SetupTest, HostModeStartsTheDeferredStartAndHidesTheMainWindow) {
  testing::ScopedEnv legacy("CALYVANE_LEGACY_WALLPAPER", std::nullopt);
  auto services = std::make_shared<RecordingServices>();
  ASSERT_TRUE(run(services));
  EXPECT_TRUE(logged("🖼️  Wallpaper host mode ON — main window hidden; host supervised"));
  EXPECT_FALSE(*shell_->window("main")->is_visible());
  // Polls for up to 2 s (200 times 10 ms). Rebuilding the tray menu is the last of the deferred
  // calls checked here, so once it is seen the earlier ones are in the list as well.
  for (int i = 0; i < 200 && !services->saw("rebuild_tray_menu"); ++i) std::this_thread::sleep_for(10ms);
  auto calls = services->calls();
  auto at = [&](std::string_view n) { return std::find(calls.begin(), calls.end(), n) - calls.begin(); };
  ASSERT_TRUE(services->saw("rebuild_tray_menu"));
  // The desktop window is there at once: one look, no waiting, before the
  // hosts start. (Setup goes on meanwhile, so other calls may interleave.)
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "find_progman_workerw"), 1) << ::testing::PrintToString(calls);
  EXPECT_LT(at("find_progman_workerw"), at("start_hosts"));
  EXPECT_LT(at("start_hosts"), at("restore_startup_video"));
  EXPECT_LT(at("restore_startup_video"), at("rebuild_tray_menu"));
}

// Unlike a missing tray host, an error while building the menu is fatal: start() answers it with
// the "Failed to setup app: " prefix in front.
TEST_F(SetupTest, TrayFailureEndsTheStart) {
  testing::ScopedEnv legacy("CALYVANE_LEGACY_WALLPAPER", "1");
  auto services = std::make_shared<RecordingServices>();
  services->tray_menu_error = AppError(AppError::Message{"menu broke"});
  auto r = run(services);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Failed to setup app: menu broke");
}

// Every resize takes a new generation, and a delayed clear acts only if its generation is still
// the current one. Otherwise the timer of an earlier resize would end the flag in the middle of a
// later one.
TEST(ResizeFlagThread, ClearsOnlyItsOwnGeneration) {
  auto state = std::make_shared<SettingsWindowUiState>();
  SetupThreads threads;
  const auto first = ui::begin_programmatic_resize(*state);
  threads.clear_resize_flag_later(state, first);
  const auto second = ui::begin_programmatic_resize(*state);  // within the 200 ms
  // Long enough for the first timer to have fired. The flag is still set because the second resize
  // took over, and no clear has been asked for that one yet.
  std::this_thread::sleep_for(400ms);
  EXPECT_TRUE(state->programmatic_resize);
  threads.clear_resize_flag_later(state, second);
  // Waits up to 1 s for the second timer, whose generation is the current one, and leaves as soon
  // as the flag drops.
  for (int i = 0; i < 100 && state->programmatic_resize; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(state->programmatic_resize);
}

// The flag's thread ends with the shell whose setup started it: nothing of it
// is left to log into whatever runs next in the process.
TEST_F(SetupTest, TheResizeFlagThreadEndsWithTheShell) {
  testing::ScopedEnv legacy("CALYVANE_LEGACY_WALLPAPER", "1");
  ASSERT_TRUE(store_set_and_save(kFirstRunKey, true));  // the popup stays closed
  ASSERT_TRUE(run(std::make_shared<RecordingServices>()));
  stop_setup_logging();  // its live feed goes to the shell
  shell_.reset();        // no explicit stop: the shell's own end must do it
  // Installed only once the shell is gone, so a delayed line caught here can only come from a
  // thread that outlived it.
  testing::LogCapture later;
  // Sleeps 300 ms beyond the flag's delay, so a surviving thread would have had time to wake and
  // log.
  std::this_thread::sleep_for(kResizeFlagDelay + 300ms);
  for (const auto& line : later.messages(log::Level::Info, "UI")) {
    EXPECT_EQ(line.find("(delayed 200ms)"), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace calyvane
