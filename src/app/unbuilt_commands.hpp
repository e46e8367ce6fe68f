#pragma once
// Commands whose subsystem is not built yet. They keep their place in the
// command table (name, arguments, run mode, state), read their arguments
// like every other command, and then answer "[E_NOT_IMPLEMENTED] <name>".
// When a subsystem lands, its handlers go into the table and its names leave
// this list; nothing else names them.
#include <algorithm>
#include <array>
#include <string_view>

namespace calyvane::app {

inline constexpr auto kUnbuiltCommands = std::to_array<std::string_view>({
    // wallpaper host and desktop attachment
    "open_frames_folder",
});

inline constexpr std::string_view kNotImplementedCode = "E_NOT_IMPLEMENTED";

inline bool is_unbuilt_command(std::string_view name) {
  return std::find(kUnbuiltCommands.begin(), kUnbuiltCommands.end(), name) != kUnbuiltCommands.end();
}

}  // namespace calyvane::app
