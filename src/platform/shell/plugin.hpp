#pragma once
// The shell's plug-ins. The application registers them in a fixed order (the
// slots below, in declaration order); adapters may add their own core
// modules (window, event, tray...) which answer "plugin:<name>|<command>"
// calls the same way. A plug-in answers through the call's reply, exactly
// once, from any thread.
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/shell/command_call.hpp"
#include "platform/shell/permissions.hpp"

namespace calyvane::shell {

class Shell;

enum class PluginSlot {
  SingleInstance,
  DesktopWallpaper,
  Store,
  Dialog,
  Opener,
  Process,
  Updater,
  WindowPositioner,
  Autostart,
};

inline constexpr std::array kPluginSlotOrder = {
    PluginSlot::SingleInstance, PluginSlot::DesktopWallpaper, PluginSlot::Store,
    PluginSlot::Dialog,         PluginSlot::Opener,           PluginSlot::Process,
    PluginSlot::Updater,        PluginSlot::WindowPositioner, PluginSlot::Autostart,
};

std::string_view plugin_slot_name(PluginSlot slot);

struct PluginCall {
  std::string command;  // the part after "|"
  nlohmann::json args = nlohmann::json::object();
  std::string window_label;
  std::optional<PermissionScope> scope;  // of the grant that let the call in
  Reply reply;
};

class ShellPlugin {
 public:
  virtual ~ShellPlugin() = default;
  // The name pages use in "plugin:<name>|<command>".
  virtual std::string_view name() const = 0;
  virtual void handle(Shell& shell, PluginCall call) = 0;
};

}  // namespace calyvane::shell
