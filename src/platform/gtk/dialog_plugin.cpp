// The dialog plug-in: file and folder pickers through GtkFileChooserNative,
// which uses the desktop's own portal dialog where one exists.
#include <gtk/gtk.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/gtk/gtk_shell.hpp"
#include "platform/gtk/gtk_window.hpp"
#include "platform/shell/desktop_shell.hpp"

namespace calyvane::shell {

namespace {

// What a dialog's response needs later, after the call that opened it has returned. One is
// allocated for each dialog shown, and on_response deletes it.
struct Pending {
  Reply reply;
  bool multiple = false;
};

// Ends a dialog: answers the page, then frees both the pending record and the dialog, so neither
// may be used afterwards. The answer is null unless the user accepted. Accepting /a/x and /a/y
// with multiple set answers an array of both; without it, the answer is the one path as a string.
void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  nlohmann::json answer = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    // The list and its strings belong to the caller. Each string is freed once copied, since
    // g_slist_free frees only the links.
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    std::vector<std::string> paths;
    for (GSList* f = files; f; f = f->next) {
      paths.emplace_back(static_cast<char*>(f->data));
      g_free(f->data);
    }
    g_slist_free(files);
    if (pending->multiple) {
      answer = paths;
    } else if (!paths.empty()) {
      answer = paths.front();
    }
  }
  pending->reply.ok(std::move(answer));
  delete pending;
  g_object_unref(dialog);
}

class DialogPlugin final : public ShellPlugin {
 public:
  std::string_view name() const override { return "dialog"; }

  void handle(Shell& shell, PluginCall call) override {
    const bool save = call.command == "save";
    if (call.command != "open" && !save) {
      call.reply.send(CommandAnswer::failure_text(fmt::format("unknown dialog command {}", call.command)));
      return;
    }
    nlohmann::json options = call.args.value("options", nlohmann::json::object());
    // An "options" that is null or of another type counts as empty, because value() throws on
    // anything but an object.
    if (!options.is_object()) options = nlohmann::json::object();
    auto& gtk = dynamic_cast<GtkShell&>(shell);
    auto parent = gtk.gtk_window(call.window_label);
    // Everything is captured by value, so the job needs nothing from this stack frame. The reply
    // is a copy too, which leaves call.reply usable for the error below.
    auto shown = shell.run_on_main_thread([options, save, reply = call.reply, parent] {
      const bool directory = options.value("directory", false);
      // A save names a single file, so "multiple" is ignored for it and the answer is a string or
      // null.
      const bool multiple = !save && options.value("multiple", false);
      const std::string title = options.value("title", std::string(save ? "Save" : "Open"));
      // Save is tested first: a save that also sets "directory" still gets the save dialog.
      GtkFileChooserAction action = save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                    : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                : GTK_FILE_CHOOSER_ACTION_OPEN;
      // The window may have been closed before the job runs, so its widget is looked up here;
      // without one the dialog has no owner.
      GtkWindow* owner = parent && parent->widget() ? GTK_WINDOW(parent->widget()) : nullptr;
      GtkFileChooserNative* dialog = gtk_file_chooser_native_new(title.c_str(), owner, action, nullptr, nullptr);
      auto* chooser = GTK_FILE_CHOOSER(dialog);
      gtk_file_chooser_set_select_multiple(chooser, multiple);
      if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
      if (auto dp = options.find("defaultPath"); dp != options.end() && dp->is_string()) {
        const std::string p = dp->get<std::string>();
        // An existing folder is opened for every kind of dialog. Otherwise only a save uses the
        // path, for the suggested name: /home/me/report.txt suggests report.txt.
        if (g_file_test(p.c_str(), G_FILE_TEST_IS_DIR)) {
          gtk_file_chooser_set_current_folder(chooser, p.c_str());
        } else if (save) {
          gchar* base = g_path_get_basename(p.c_str());
          gtk_file_chooser_set_current_name(chooser, base);
          g_free(base);
        }
      }
      if (auto filters = options.find("filters"); filters != options.end() && filters->is_array()) {
        for (const auto& f : *filters) {
          if (!f.is_object()) continue;
          GtkFileFilter* filter = gtk_file_filter_new();
          gtk_file_filter_set_name(filter, f.value("name", std::string("Files")).c_str());
          for (const auto& ext : f.value("extensions", nlohmann::json::array())) {
            // Extensions come without the dot: "png" becomes the pattern *.png.
            if (ext.is_string()) gtk_file_filter_add_pattern(filter, ("*." + ext.get<std::string>()).c_str());
          }
          // The chooser takes over the filter's floating reference, so there is nothing to release
          // here.
          gtk_file_chooser_add_filter(chooser, filter);
        }
      }
      auto* pending = new Pending{reply, multiple};
      g_signal_connect(dialog, "response", G_CALLBACK(on_response), pending);
      // Returns at once. The page's call stays unanswered until the user responds and the main
      // loop runs on_response.
      gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
    });
    if (!shown) call.reply.error(shown.error());
  }
};

}  // namespace

std::shared_ptr<ShellPlugin> make_dialog_plugin() { return std::make_shared<DialogPlugin>(); }

}  // namespace calyvane::shell
