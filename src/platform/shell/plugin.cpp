/*
 * Gives each plug-in slot a fixed text name, returned as a view of a string literal that stays
 * valid for the whole run.
 */
#include "platform/shell/plugin.hpp"

namespace calyvane::shell {

std::string_view plugin_slot_name(PluginSlot slot) {
  switch (slot) {
    case PluginSlot::SingleInstance: return "single-instance";
    case PluginSlot::DesktopWallpaper: return "wallpaper";
    case PluginSlot::Store: return "store";
    case PluginSlot::Dialog: return "dialog";
    case PluginSlot::Opener: return "opener";
    case PluginSlot::Process: return "process";
    case PluginSlot::Updater: return "updater";
    case PluginSlot::WindowPositioner: return "positioner";
    case PluginSlot::Autostart: return "autostart";
  }
  // Reached only by a value outside the listed slots, such as one cast from an integer.
  return "unknown";
}

}  // namespace calyvane::shell
