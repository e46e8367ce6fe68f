/*
 * Looks for the player executable in a fixed order of places and answers the first hit, without
 * starting it or checking its version.
 */
#include "services/mpv/mpv_locate.hpp"

#include <cstdlib>
#include <system_error>

#include "platform/program_lookup.hpp"

namespace calyvane::mpv {

namespace fs = std::filesystem;

namespace {

bool regular_file(const fs::path& p) {
  std::error_code ec;
  // The status is taken of the path itself, not of a link's target, so a symbolic link is refused.
  // The error code overload keeps a missing path from throwing.
  auto st = fs::symlink_status(p, ec);
  return !ec && fs::is_regular_file(st);
}

}  // namespace

std::optional<fs::path> find_mpv_executable() {
  if (const char* env = std::getenv("CALYVANE_MPV_PATH"); env && *env) {
    // A set but unusable override is no error; the search simply goes on.
    fs::path p(env);
    if (regular_file(p)) return p;
  }
#ifdef _WIN32
  if (auto p = platform::find_program_on_search_path("mpv.exe")) return p;
  if (const char* local = std::getenv("LOCALAPPDATA"); local && *local) {
    for (const char* pkg : {"mpvio.install", "mpv.install"}) {
      fs::path p = fs::path(local) / "UniGetUI" / "Chocolatey" / "lib" / pkg / "tools" / "mpv.exe";
      if (regular_file(p)) return p;
    }
  }
  for (const char* p : {R"(C:\ProgramData\chocolatey\lib\mpv.install\tools\mpv.exe)",
                        R"(C:\ProgramData\chocolatey\lib\mpvio.install\tools\mpv.exe)"}) {
    if (regular_file(p)) return fs::path(p);
  }
#else
  if (auto p = platform::find_program_on_search_path("mpv")) return p;
#endif
  return std::nullopt;
}

}  // namespace calyvane::mpv
