#pragma once
// The whole Windows desktop port: the window tree, the displays and the
// shell's notification state, as one object the wallpaper code receives.
#include "platform/win_displays.hpp"
#include "platform/win_shell_state.hpp"
#include "platform/win_window_tree.hpp"

namespace calyvane::win {

class WinDesktop : public WindowTree, public Displays, public ShellState {};

}  // namespace calyvane::win
