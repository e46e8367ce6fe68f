#pragma once
// Where programs are: the running executable, and a program looked up by its
// bare name the way a command line would find it.
#include <filesystem>
#include <optional>
#include <string_view>

namespace calyvane::platform {

// The absolute path of the running executable, when the system tells it.
std::optional<std::filesystem::path> running_executable_path();

// The first executable file named `name` in the folders of `search_path`
// (a PATH-style list). Nothing for names holding a path separator.
std::optional<std::filesystem::path> find_program_on_search_path(std::string_view name, std::string_view search_path);
// The same with this process's own PATH.
std::optional<std::filesystem::path> find_program_on_search_path(std::string_view name);

}  // namespace calyvane::platform
