#pragma once
// The shell's own modules that pages reach as plug-ins: "event" (listen,
// unlisten, emit), "window" (the calling window: hide, show, minimize,
// toggle_maximize, start_dragging) and "app" (version). Calls pass the
// window's grants like every plug-in call.
#include <memory>
#include <vector>

#include "platform/shell/plugin.hpp"

namespace calyvane::shell {

std::vector<std::shared_ptr<ShellPlugin>> make_core_modules();

}  // namespace calyvane::shell
