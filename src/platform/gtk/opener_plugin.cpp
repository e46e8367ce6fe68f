// The opener plug-in: web addresses in the default browser, folders in the
// file browser, and files shown in their folder. Nothing is ever executed:
// a file path never reaches a launcher of its own.
#include <gio/gio.h>
#include <gtk/gtk.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include <fmt/format.h>

#include "logging/log.hpp"
#include "platform/data_dirs.hpp"
#include "platform/linux/terminal_signals.hpp"
#include "platform/shell/desktop_shell.hpp"
#include "platform/shell/shell.hpp"

namespace calyvane::shell {

namespace {

Result<void> launch_uri(const std::string& uri) {
  GError* error = nullptr;
  platform::TerminalSignalsOpen open_signals;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
    std::string why = error ? error->message : "unknown error";
    g_clear_error(&error);
    return fail_message(why);
  }
  return {};
}

std::string file_uri(const std::filesystem::path& p) {
  gchar* uri = g_filename_to_uri(p.c_str(), nullptr, nullptr);
  std::string out = uri ? uri : "";
  g_free(uri);
  return out;
}

// The session bus, asked for on a worker thread and waited for a few
// seconds at most: a bus that does not answer holds neither the main loop
// (the answer is delivered there) nor this thread for long. Null without
// one.
GDBusConnection* session_bus_within(std::chrono::milliseconds limit) {
  struct Wait {
    std::mutex mu;
    std::condition_variable cv;
    GDBusConnection* bus = nullptr;
    bool done = false;
    bool abandoned = false;
  };
  auto* wait = new std::shared_ptr<Wait>(std::make_shared<Wait>());
  auto state = *wait;
  g_bus_get(
      G_BUS_TYPE_SESSION, nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::shared_ptr<Wait>> held(static_cast<std::shared_ptr<Wait>*>(data));
        auto& w = **held;
        GDBusConnection* bus = g_bus_get_finish(result, nullptr);
        std::lock_guard lock(w.mu);
        if (w.abandoned) {
          if (bus) g_object_unref(bus);
          return;
        }
        w.bus = bus;
        w.done = true;
        w.cv.notify_all();
      },
      wait);
  std::unique_lock lock(state->mu);
  if (!state->cv.wait_for(lock, limit, [&] { return state->done; })) {
    state->abandoned = true;
    return nullptr;
  }
  return state->bus;
}

// Asks the desktop's file manager to show the item selected in its folder;
// without one, opens the folder.
Result<void> reveal(const std::filesystem::path& file) {
  GError* error = nullptr;
  GDBusConnection* bus = session_bus_within(std::chrono::seconds(3));
  if (bus) {
    GVariantBuilder items;
    g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&items, "s", file_uri(file).c_str());
    GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                              "org.freedesktop.FileManager1", "ShowItems",
                                              g_variant_new("(ass)", &items, ""), nullptr, G_DBUS_CALL_FLAGS_NONE,
                                              3000, nullptr, &error);
    g_clear_error(&error);
    g_object_unref(bus);
    if (r) {
      g_variant_unref(r);
      return {};
    }
  }
  return launch_uri(file_uri(file.parent_path()));
}

class OpenerPlugin final : public ShellPlugin {
 public:
  explicit OpenerPlugin(OpenerScopeChecks checks) : checks_(std::move(checks)) {}

  std::string_view name() const override { return "opener"; }

  void handle(Shell& shell, PluginCall call) override {
    const auto& a = call.args;
    if (call.command == "open_url") {
      const std::string url = a.value("url", std::string());
      const bool web = url.starts_with("https://") || url.starts_with("http://") || url.starts_with("mailto:");
      if (!web || (call.scope && !(checks_.allows_url && checks_.allows_url(*call.scope, url)))) {
        call.reply.send(CommandAnswer::failure_text("not allowed to open this address"));
        return;
      }
      answer(shell, call.reply, [url] { return launch_uri(url); });
      return;
    }
    if (call.command == "open_path" || call.command == "reveal_item_in_dir") {
      const std::filesystem::path path(a.value("path", std::string()));
      std::error_code ec;
      if (call.scope) {
        const auto data = app_data_dir();
        if (!checks_.allows_path ||
            !checks_.allows_path(*call.scope, path.string(), data ? data->string() : std::string())) {
          call.reply.send(CommandAnswer::failure_text("not allowed to open this path"));
          return;
        }
      }
      if (!path.is_absolute() || !std::filesystem::exists(path, ec)) {
        call.reply.send(CommandAnswer::failure_text("no such file or folder"));
        return;
      }
      const bool folder = std::filesystem::is_directory(path, ec) && call.command == "open_path";
      answer(shell, call.reply, [path, folder] { return folder ? launch_uri(file_uri(path)) : reveal(path); });
      return;
    }
    call.reply.send(CommandAnswer::failure_text(fmt::format("unknown opener command {}", call.command)));
  }

 private:
  const OpenerScopeChecks checks_;

  template <typename F>
  static void answer(Shell& shell, const Reply& reply, F f) {
    // Launching may wait on the session bus: keep it off the main thread.
    shell.pools().spawn_blocking(
        [reply, f] {
          auto r = f();
          if (r) reply.ok(nullptr);
          else reply.error(r.error());
        },
        "opener");
  }
};

}  // namespace

std::shared_ptr<ShellPlugin> make_opener_plugin(OpenerScopeChecks checks) {
  return std::make_shared<OpenerPlugin>(std::move(checks));
}

}  // namespace calyvane::shell
