#pragma once
// Where the player executable is.
#include <filesystem>
#include <optional>

namespace calyvane::mpv {

// CALYVANE_MPV_PATH when it names a regular file (not a folder, not a
// symbolic link), then the player on PATH, then (on Windows) the package
// manager folders; none when nothing is found.
std::optional<std::filesystem::path> find_mpv_executable();

}  // namespace calyvane::mpv
