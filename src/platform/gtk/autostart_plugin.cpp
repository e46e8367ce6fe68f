// The autostart plug-in: an XDG autostart entry ("calyvane.desktop" in the
// user's autostart folder) that starts the running program at log-in, with
// no extra arguments.
#include <cstdlib>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "platform/files.hpp"
#include "platform/program_lookup.hpp"
#include "platform/shell/desktop_shell.hpp"
#include "platform/shell/shell.hpp"

namespace calyvane::shell {

namespace {

// XDG_CONFIG_HOME counts only when it is absolute, since the XDG rules tell programs to ignore a
// relative one. Otherwise HOME=/home/u gives /home/u/.config/autostart/calyvane.desktop.
std::filesystem::path autostart_file() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  std::filesystem::path base;
  if (config && *config && std::filesystem::path(config).is_absolute()) {
    base = config;
  } else {
    const char* home = std::getenv("HOME");
    base = std::filesystem::path(home ? home : "/") / ".config";
  }
  return base / "autostart" / "calyvane.desktop";
}

// A desktop-entry Exec argument: quoted, with the reserved characters escaped.
std::string quote_exec_arg(const std::string& arg) {
  std::string out = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    // A single % starts a field code in an Exec line, so it is doubled: /opt/50% off/app becomes
    // "/opt/50%% off/app".
    if (c == '%') out += '%';
    out += c;
  }
  return out + "\"";
}

// Keeps no state of its own: the entry file is the setting, and each command sends exactly one
// reply.
class AutostartPlugin final : public ShellPlugin {
 public:
  std::string_view name() const override { return "autostart"; }
  void handle(Shell&, PluginCall call) override {
    const auto file = autostart_file();
    std::error_code ec;
    if (call.command == "is_enabled") {
      // Only the file's presence counts, its content is not read; an error while looking answers
      // false.
      call.reply.ok(std::filesystem::exists(file, ec));
      return;
    }
    if (call.command == "disable") {
      // Removing a file that is not there sets no error, so disabling twice succeeds.
      std::filesystem::remove(file, ec);
      if (ec) call.reply.send(CommandAnswer::failure_text(ec.message()));
      else call.reply.ok(nullptr);
      return;
    }
    if (call.command == "enable") {
      auto exe = platform::running_executable_path();
      if (!exe) {
        call.reply.send(CommandAnswer::failure_text("the running program cannot be found"));
        return;
      }
      // The result is not looked at here: without the folder the write below fails, and its error
      // becomes the reply.
      std::filesystem::create_directories(file.parent_path(), ec);
      // The entry records where the program is now; enabling again after it has moved rewrites the
      // path.
      const std::string entry = fmt::format(
          "[Desktop Entry]\nType=Application\nName=Calyvane\nExec={}\nTerminal=false\nX-GNOME-Autostart-enabled=true\n",
          quote_exec_arg(exe->string()));
      auto written = platform::write_file_atomically(file, entry);
      if (!written) call.reply.send(CommandAnswer::failure_text(written.error().code.message()));
      else call.reply.ok(nullptr);
      return;
    }
    call.reply.send(CommandAnswer::failure_text(fmt::format("unknown autostart command {}", call.command)));
  }
};

}  // namespace

std::shared_ptr<ShellPlugin> make_autostart_plugin() { return std::make_shared<AutostartPlugin>(); }

}  // namespace calyvane::shell
