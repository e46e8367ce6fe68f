// calyvane-cli: calls one of the application's commands from a shell,
// against the data folder named by CALYVANE_DATA_DIR (or the user's own).
//
//   calyvane-cli invoke <command> ['<json args>'] [--window <label>]
//
// The answer is printed as JSON on standard output: the result, or the error
// text as a JSON string. Exit status: 0 for a result, 1 for an error answer,
// 2 for a usage error, a shell that would not start, a command that needs
// the running application, an application running or starting on the data
// folder or a lock of the folder that cannot be taken, 78 when the start-up
// guard refuses.
//
// While the application runs on the data folder, every command is refused:
// the application keeps the settings and the library in its memory, and its
// next save would write over whatever the tool saved. A tool refuses too
// while an application waits to start there, and whenever its lock cannot
// be taken at all (platform/tool_lock.hpp has the rule). Tools among
// themselves take turns: each settings change reads the file afresh under
// the settings file's lock, and a tool whose command changes the library
// holds the library index's lock from the index's load to its end.
//
// It passes the same start-up guard as the application, and its shell gets
// the same logging and the same shared state, through the application's own
// setup code (start_setup_logging, init_shared_state). Left out is what only
// a running application has use for: the settings check and crash recovery
// of a starting application, the windows, the tray, the wallpaper and the
// background services; of the shared state, the folder watcher (it tells the
// popup about new files) and the exit sequence (it puts the desktop's
// wallpapers back). No desktop hooks are given, so nothing watches for
// fullscreen windows and the player has no place on the desktop. Its log
// lines go to standard error.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_table.hpp"
#include "commands/local_videos/library_state.hpp"
#include "core/json_text.hpp"
#include "platform/data_dirs.hpp"
#include "platform/files.hpp"
#include "platform/headless/headless_shell.hpp"
#include "platform/shell/managed_state_names.hpp"
#include "platform/tool_lock.hpp"
#include "services/json_writer.hpp"
#include "settings/settings_store.hpp"
#include "startup/app_setup.hpp"
#include "startup/setup_services.hpp"
#include "startup/startup_guard.hpp"

namespace {

using namespace calyvane;

constexpr auto kAnswerTimeout = std::chrono::minutes(10);

int usage() {
  std::cerr << "usage: calyvane-cli invoke <command> ['<json args>'] [--window <label>]\n"
               "  Calls one command as a page in window <label> (default \"settings\") would,\n"
               "  against the data folder of CALYVANE_DATA_DIR, and prints the JSON answer.\n";
  return 2;
}

// The application's shared state without the two pieces that serve only a
// running application.
class CommandLineServices final : public SetupServices {
 public:
  void start_folder_watcher(shell::Shell&) override {}
  void init_cleanup_coordinator(shell::Shell&) override {}

  // The library index is read at its load and written back whole by the
  // load's own clean-up and by every change: other tools wait from before
  // the load until this one is done with it.
  void init_local_videos_state(shell::Shell& shell, const std::filesystem::path& local_root,
                               const EmbeddedBinaries* binaries) override {
    std::error_code ec;
    std::filesystem::create_directories(local_root, ec);
    library_turn.emplace(local_root / (std::string(commands::kIndexFileName) + ".lock"));
    SetupServices::init_local_videos_state(shell, local_root, binaries);
  }

  std::optional<platform::InterProcessLock> library_turn;
};

// Whether the command may change the library index (the clip exports add
// what they made to it).
bool changes_the_library(std::string_view command) {
  if (command == "save_local_clip" || command == "save_local_clip_gif") return true;
  const auto* entry = app::application_command_table().find(command);
  if (!entry) return false;
  for (auto state : entry->states) {
    if (state == app::state_names::kLocalVideosState) return true;
  }
  return false;
}

// Why a command cannot be called from here, or nothing when it can.
std::optional<std::string_view> needs_the_application(std::string_view command) {
  const auto* entry = app::application_command_table().find(command);
  if (!entry) return std::nullopt;
  for (auto state : entry->states) {
    if (state == app::state_names::kSettingsWindowUiState) return "works on the running application's windows";
    if (state == app::state_names::kCleanupCoordinator) return "ends the running application";
  }
  // A player started here would be this tool's child, in a window of its
  // own, and would end with the tool a moment after the answer.
  if (command == "mpv_launch" || command == "catalog_play_stream") {
    return "plays on the running application's wallpaper player";
  }
  if (command == "sync_tray_language") return "works on the running application's tray";
  // These start the desktop's file browser, which this tool never does: on
  // a machine without a display the opener would fail after the answer
  // had already said it worked.
  if (command == "logs_open_folder" || command == "open_frames_folder" || command == "open_local_videos_folder" ||
      command == "show_in_explorer") {
    return "opens a folder in the desktop's file browser";
  }
  return std::nullopt;
}

std::string refusal_text(const platform::ToolRefusal& refusal, const std::filesystem::path& folder) {
  using Reason = platform::ToolRefusal::Reason;
  switch (refusal.reason) {
    case Reason::ApplicationRunning:
      return "Calyvane is running on the data folder " + folder.string() +
             "; the command line takes no commands while it runs (quit it first)";
    case Reason::ApplicationStarting:
      return "Calyvane is starting on the data folder " + folder.string() +
             "; the command line takes no commands while it runs (quit it first)";
    case Reason::NoLock:
      break;
  }
  // Without the lock nothing tells whether the application runs there.
  return "cannot lock " + refusal.unusable.file.string() + ": " + refusal.unusable.error.message() +
         "; without that lock the command line cannot tell whether Calyvane runs on the data folder, so it "
         "takes no commands (remove the file, or give it back to this user)";
}

int invoke(const std::string& command, const std::string& args_text, const std::string& window) {
  if (auto why = needs_the_application(command)) {
    std::cerr << "calyvane-cli: " << command << " " << *why << " and cannot be called from the command line\n";
    return 2;
  }
  nlohmann::json args = nlohmann::json::object();
  if (!args_text.empty()) {
    try {
      args = nlohmann::json::parse(args_text);
    } catch (const nlohmann::json::exception& e) {
      std::cerr << "calyvane-cli: the arguments are not JSON: " << e.what() << "\n";
      return 2;
    }
  }

  // The application has its data folder by the time a page can call; a
  // fresh data folder gets it here.
  auto data_dir = app_data_dir();
  const std::filesystem::path folder = data_dir ? *data_dir : local_data_dir();
  {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
  }
  // Held until the process ends, after its last write (see the top).
  auto turn = platform::take_tool_turn(folder);
  if (!turn) {
    std::cerr << "calyvane-cli: " << refusal_text(turn.error(), folder) << "\n";
    return 2;
  }
  SettingsStore::share_file_between_processes(true);

  auto services = std::make_shared<CommandLineServices>();
  shell::ShellBuilder builder;
  builder.invoke_handler([](shell::Shell& sh, shell::CommandCall& call) { return app::dispatch_command(sh, call); });
  builder.setup([window, services](shell::Shell& sh) -> Result<void> {
    start_setup_logging(sh);
    init_shared_state(sh, *services);
    shell::WindowOptions spec;
    spec.label = window;
    CALYVANE_TRY_VOID(sh.create_window(spec));
    return {};
  });
  shell::HeadlessShell sh(std::move(builder));
  // Files the command handed to the background writer reach the disk, the
  // settings folder is flushed after the last save, and logging stops before
  // the shell it sends the live feed to goes away.
  struct Finish {
    ~Finish() {
      flush_json_writes(std::chrono::seconds(5));
      (void)SettingsStore::wait_for_folder_flushes(std::chrono::seconds(5));
      stop_setup_logging();
    }
  } finish;
  if (auto started = sh.start(); !started) {
    std::cerr << "calyvane-cli: " << started.error().text() << "\n";
    return 2;
  }

  // A command that leaves the library alone lets other tools have it once
  // what the load wrote back is on disk.
  if (!changes_the_library(command)) {
    flush_json_writes(std::chrono::seconds(5));
    services->library_turn.reset();
  }

  auto future = sh.invoke(window, command, std::move(args));
  if (future.wait_for(kAnswerTimeout) != std::future_status::ready) {
    std::cerr << "calyvane-cli: no answer from " << command << " within 10 minutes\n";
    return 2;
  }
  auto answer = future.get();
  std::cout << dump_json(answer.value) << std::endl;
  return answer.ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // The guard of every process of the application, before anything else.
  if (auto refusal = check_startup_guard()) {
    std::cerr << kGuardRefusalHeading << "\n" << *refusal << "\n";
    return kGuardExitCode;
  }
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string window = "settings";
  std::vector<std::string> positional;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--window") {
      if (i + 1 >= args.size()) return usage();
      window = args[++i];
    } else {
      positional.push_back(args[i]);
    }
  }
  if (positional.size() < 2 || positional.size() > 3 || positional[0] != "invoke") return usage();
  try {
    return invoke(positional[1], positional.size() == 3 ? positional[2] : std::string(), window);
  } catch (const std::exception& e) {
    std::cerr << "calyvane-cli: " << e.what() << "\n";
    return 2;
  }
}
