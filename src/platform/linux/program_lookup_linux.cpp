/*
 * Finds the running executable through its /proc link, and other programs by walking a
 * colon-separated folder list from left to right. The first match wins, and the one-argument
 * search only supplies the list: PATH, or a fixed one when PATH is unset.
 */
#include "platform/program_lookup.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace calyvane::platform {

std::optional<std::filesystem::path> running_executable_path() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || p.empty()) return std::nullopt;
  return p;
}

std::optional<std::filesystem::path> find_program_on_search_path(std::string_view name, std::string_view search_path) {
  if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  std::size_t start = 0;
  // The bound is inclusive so that an empty last part still counts: in "/a:" the second round
  // starts at 3, the size, and yields the current folder.
  while (start <= search_path.size()) {
    std::size_t end = search_path.find(':', start);
    if (end == std::string_view::npos) end = search_path.size();
    std::string dir(search_path.substr(start, end - start));
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + std::string(name);
    struct stat st{};
    // Folders can pass the execute check too, so the candidate must also be a regular file; stat
    // follows links, so a link to a program is accepted.
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
      std::error_code ec;
      auto abs = std::filesystem::absolute(candidate, ec);
      return ec ? std::filesystem::path(candidate) : abs;
    }
    start = end + 1;
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> find_program_on_search_path(std::string_view name) {
  const char* path = std::getenv("PATH");
  return find_program_on_search_path(name, path ? std::string_view(path) : std::string_view("/usr/local/bin:/usr/bin:/bin"));
}

}  // namespace calyvane::platform
