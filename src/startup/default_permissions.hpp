#pragma once
// The grants of the shell's own calls per window: what the settings popup
// and the hidden main window may ask of the shell's modules and plug-ins.
#include "platform/shell/permissions.hpp"

namespace calyvane {

shell::PermissionTable default_permission_table();

}  // namespace calyvane
