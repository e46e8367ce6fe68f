// calyvane-cli: calls one of the application's commands from a shell,
// against the data folder named by CALYVANE_DATA_DIR (or the user's own).
//
//   calyvane-cli invoke <command> ['<json args>'] [--window <label>]
//
// The answer is printed as JSON on standard output: the result, or the error
// text as a JSON string. Exit status: 0 for a result, 1 for an error answer,
// 2 for a usage error, a shell that would not start or a command that needs
// the running application's windows, 78 when the start-up guard refuses.
//
// It passes the same start-up guard as the application and sets up the
// same logging (the log manager and the filter handle the log and
// diagnostics commands use); its log lines go to standard error.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_table.hpp"
#include "app/managed_state_names.hpp"
#include "core/json_text.hpp"
#include "logging/init_logging.hpp"
#include "platform/headless/headless_shell.hpp"
#include "startup/data_dirs.hpp"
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

// Commands whose state only the running application has: its popup window
// and its exit sequence.
bool needs_the_application(std::string_view command) {
  const auto* entry = app::application_command_table().find(command);
  if (!entry) return false;
  for (auto state : entry->states) {
    if (state == app::state_names::kSettingsWindowUiState || state == app::state_names::kCleanupCoordinator) return true;
  }
  return false;
}

int invoke(const std::string& command, const std::string& args_text, const std::string& window) {
  if (needs_the_application(command)) {
    std::cerr << "calyvane-cli: " << command
              << " works on the running application's windows and cannot be called from the command line\n";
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
  if (auto dir = app_data_dir()) {
    std::error_code ec;
    std::filesystem::create_directories(*dir, ec);
  }

  std::unique_ptr<LoggingSystem> logging;
  shell::ShellBuilder builder;
  builder.invoke_handler([](shell::Shell& sh, shell::CommandCall& call) { return app::dispatch_command(sh, call); });
  builder.setup([window, &logging](shell::Shell& sh) -> Result<void> {
    LoggingOptions options;
    options.logs_dir = app_logs_dir();
    options.emitter = [&sh](std::string_view event, const nlohmann::json& payload) { sh.emit(event, payload); };
    logging = init_logging(std::move(options));
    sh.state().manage(logging->manager);
    sh.state().manage(logging->filter_handle);
    shell::WindowOptions spec;
    spec.label = window;
    CALYVANE_TRY_VOID(sh.create_window(spec));
    return {};
  });
  shell::HeadlessShell sh(std::move(builder));
  // Logging stops before the shell it sends the live feed to goes away.
  struct StopLogging {
    std::unique_ptr<LoggingSystem>& system;
    ~StopLogging() {
      if (system) system->shutdown();
    }
  } stop_logging{logging};
  if (auto started = sh.start(); !started) {
    std::cerr << "calyvane-cli: " << started.error().text() << "\n";
    return 2;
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
