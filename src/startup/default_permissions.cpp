/*
 * Builds the shell's permission table from two lists: event listening and unlistening go to both
 * `settings` and `main`, while each remaining call here goes to `settings` alone.
 */
#include "startup/default_permissions.hpp"

#include <string>

namespace calyvane {

shell::PermissionTable default_permission_table() {
  shell::PermissionTable table;
  const std::vector<std::string> settings = {"settings"};
  for (const char* c : {"plugin:event|listen", "plugin:event|unlisten"}) table.grant(c, {"settings", "main"});
  // A name added to this list gets no grant for `main`, which can receive events but not emit
  // them.
  for (const char* c :
       {"plugin:event|emit", "plugin:window|hide", "plugin:window|show", "plugin:window|minimize",
        "plugin:window|toggle_maximize", "plugin:window|start_dragging", "plugin:app|version", "plugin:dialog|open",
        "plugin:dialog|save", "plugin:opener|open_url", "plugin:opener|open_path", "plugin:opener|reveal_item_in_dir",
        "plugin:autostart|is_enabled", "plugin:autostart|enable", "plugin:autostart|disable",
        "plugin:positioner|move_window"}) {
    table.grant(c, settings);
  }
  return table;
}

}  // namespace calyvane
