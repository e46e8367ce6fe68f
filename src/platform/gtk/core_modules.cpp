/*
 * Answers page calls about events, the calling window and the application's version. Each handler
 * compares the command with fixed names, acts on the shell it is given and answers through the
 * call's reply, unknown commands included. The modules keep no state: listeners and windows live
 * in GtkShell, found there by the calling window's label. GtkShell's constructor puts the three
 * into its router.
 */
#include "platform/gtk/core_modules.hpp"

#include <fmt/format.h>

#include "platform/gtk/gtk_shell.hpp"
#include "platform/gtk/gtk_window.hpp"

namespace calyvane::shell {

namespace {

// The reference form of dynamic_cast throws std::bad_cast for any other kind of Shell, so callers
// have no null to check.
GtkShell& gtk_of(Shell& shell) { return dynamic_cast<GtkShell&>(shell); }

void bad_args(const PluginCall& call, std::string_view what) {
  call.reply.send(CommandAnswer::failure_text(fmt::format("invalid args for {}: {}", call.command, what)));
}

class EventModule final : public ShellPlugin {
 public:
  std::string_view name() const override { return "event"; }
  void handle(Shell& shell, PluginCall call) override {
    const auto& a = call.args;
    if (call.command == "listen" || call.command == "unlisten") {
      // The same number has two names: a listen with "handler" 7 answers 7, and an unlisten with
      // "eventId" 7 takes that listener out again.
      const char* id_key = call.command == "listen" ? "handler" : "eventId";
      if (!a.contains("event") || !a["event"].is_string() || !a.contains(id_key) || !a[id_key].is_number_integer()) {
        return bad_args(call, "event and handler expected");
      }
      auto event = a["event"].get<std::string>();
      auto id = a[id_key].get<std::int64_t>();
      if (call.command == "listen") {
        gtk_of(shell).add_page_listener(call.window_label, event, id);
        call.reply.ok(id);
      } else {
        gtk_of(shell).remove_page_listener(call.window_label, event, id);
        call.reply.ok(nullptr);
      }
      return;
    }
    if (call.command == "emit") {
      if (!a.contains("event") || !a["event"].is_string()) return bad_args(call, "event expected");
      // An emit without a payload goes out with JSON null.
      shell.emit(a["event"].get<std::string>(), a.value("payload", nlohmann::json()));
      call.reply.ok(nullptr);
      return;
    }
    call.reply.send(CommandAnswer::failure_text(fmt::format("unknown event command {}", call.command)));
  }
};

class WindowModule final : public ShellPlugin {
 public:
  std::string_view name() const override { return "window"; }
  void handle(Shell& shell, PluginCall call) override {
    // The label comes from the call and not from its arguments, so a page cannot name another
    // window. The shared pointer keeps the window object alive for the length of the call.
    auto w = gtk_of(shell).gtk_window(call.window_label);
    if (!w) {
      call.reply.send(CommandAnswer::failure_text("window not found"));
      return;
    }
    // Starts out as the failure, so a command that matches no branch below answers with it; a
    // match replaces it with the window's own result.
    Result<void> r = fail_message(fmt::format("unknown window command {}", call.command));
    if (call.command == "hide") r = w->hide();
    else if (call.command == "show") r = w->show();
    else if (call.command == "minimize") r = w->minimize();
    else if (call.command == "toggle_maximize") r = w->toggle_maximize();
    else if (call.command == "start_dragging") r = w->start_dragging();
    if (r) call.reply.ok(nullptr);
    else call.reply.error(r.error());
  }
};

class AppModule final : public ShellPlugin {
 public:
  std::string_view name() const override { return "app"; }
  void handle(Shell&, PluginCall call) override {
    if (call.command == "version") {
      call.reply.ok(CALYVANE_VERSION);
      return;
    }
    call.reply.send(CommandAnswer::failure_text(fmt::format("unknown app command {}", call.command)));
  }
};

}  // namespace

std::vector<std::shared_ptr<ShellPlugin>> make_core_modules() {
  return {std::make_shared<EventModule>(), std::make_shared<WindowModule>(), std::make_shared<AppModule>()};
}

}  // namespace calyvane::shell
