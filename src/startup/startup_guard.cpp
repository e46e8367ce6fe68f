/*
 * Decides whether a guarded process may start, by comparing its data override with the user's real
 * data folders. check_startup_guard collects the environment values and folders into GuardInputs,
 * and guard_refusal judges them without reading the environment itself. Each real folder is
 * compared as normalized text first, then with symbolic links resolved, and the first match gives
 * the refusal message.
 */
#include "startup/startup_guard.hpp"

#include <locale.h>
#include <wctype.h>

#include <fmt/format.h>

#include "core/utf8.hpp"
#include "startup/data_dirs.hpp"

namespace calyvane {

namespace fs = std::filesystem;

namespace {

// ASCII is handled without a locale. Other characters use a C.UTF-8 locale created once, so the
// result does not depend on the process's own locale; if it cannot be created they stay unchanged.
char32_t to_lower(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  if (!utf8) return c;
  return static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), utf8));
}

// Matches when the folders are equal or one contains the other; both must be normalized already.
// The separator test keeps siblings apart: "c:\data\app\test" matches "c:\data\app", but
// "c:\data\app2" does not.
bool matches(const std::string& d, const std::string& k) {
  if (d == k) return true;
  if (d.size() > k.size() && d.starts_with(k) && d[k.size()] == '\\') return true;
  if (k.size() > d.size() && k.starts_with(d) && k[d.size()] == '\\') return true;
  return false;
}

// weakly_canonical resolves the part of the path that exists and keeps the rest, so a folder not
// created yet can still be compared.
std::optional<fs::path> resolved(const fs::path& p) {
  std::error_code ec;
  fs::path r = fs::weakly_canonical(p, ec);
  if (ec) return std::nullopt;
  return r;
}

std::string message_a() {
  return fmt::format(
      "{}=1 is set but {} is not. Refusing to start: the app would have written to the user's real settings, logs "
      "and saved frames. Set {} to a throwaway directory, or unset {} to launch normally.",
      kGuardSwitchEnv, kDataDirEnv, kDataDirEnv, kGuardSwitchEnv);
}

std::string message_b(const fs::path& override_dir) {
  return fmt::format(
      "{}={} is the user's real data (or contains it, or sits inside it). Refusing to start: a test run pointed here "
      "would destroy real settings, logs or saved frames. Use a directory of its own.",
      kDataDirEnv, override_dir.string());
}

}  // namespace

// " 1 " is on, while "01" and "true" are off.
bool guard_switch_on(const std::optional<std::string>& raw) {
  if (!raw) return false;
  auto decoded = utf8::decode_strict(*raw);
  if (!decoded) return false;
  return utf8::trim(*decoded) == U"1";
}

std::vector<fs::path> real_data_folders(const platform::EnvLookup& env) {
  std::vector<fs::path> out;
  if (auto local = platform::known_folder(platform::KnownFolder::LocalAppData, env)) {
    out.push_back(*local / "Calyvane");
    out.push_back(*local / "Calyvane");
  }
  if (auto pictures = platform::known_folder(platform::KnownFolder::Pictures, env))
    out.push_back(*pictures / "Calyvane");
  if (auto roaming = platform::known_folder(platform::KnownFolder::RoamingAppData, env))
    out.push_back(*roaming / kAppIdentifier);
  return out;
}

std::string normalize_guard_path(const fs::path& p) {
  std::u32string text = utf8::decode_lossy(p.native());
  // Lower-casing makes paths that differ only in case count as the same folder, on a
  // case-sensitive file system too. "C:/Data/App/" becomes "c:\data\app", and a lone "/" becomes
  // empty text.
  for (auto& c : text) c = (c == U'/') ? U'\\' : to_lower(c);
  while (!text.empty() && text.back() == U'\\') text.pop_back();
  return utf8::encode(text);
}

std::optional<std::string> guard_refusal(const GuardInputs& in) {
  if (!guard_switch_on(in.switch_value)) return std::nullopt;
  if (!in.data_override) return message_a();
  const std::string d = normalize_guard_path(*in.data_override);
  const auto d_resolved = resolved(*in.data_override);
  for (const auto& real : in.real_folders) {
    if (matches(d, normalize_guard_path(real))) return message_b(*in.data_override);
    // The same test on the resolved folders: a symbolic link into (or
    // around) the real data must not slip through.
    auto k_resolved = resolved(real);
    if (d_resolved && k_resolved && matches(normalize_guard_path(*d_resolved), normalize_guard_path(*k_resolved)))
      return message_b(*in.data_override);
    // The roots are compared in resolved form only, and a match still names the override, since
    // that is the setting the user can change.
    for (const auto& root : in.roots) {
      auto r_resolved = resolved(root);
      if (r_resolved && k_resolved && matches(normalize_guard_path(*r_resolved), normalize_guard_path(*k_resolved)))
        return message_b(*in.data_override);
    }
  }
  return std::nullopt;
}

std::vector<fs::path> override_roots(const fs::path& data_override) {
  return {data_override / "appdata", data_override / "local", data_override / "pictures", data_override / "cache"};
}

std::optional<std::string> check_startup_guard(const platform::EnvLookup& env) {
  GuardInputs in;
  in.switch_value = env(kGuardSwitchEnv.data());
  // An ordinary launch ends here, before any known folder is looked up. Without an override the
  // folder lists stay empty, because guard_refusal answers before it reads them.
  if (!guard_switch_on(in.switch_value)) return std::nullopt;
  in.data_override = data_dir_override(env);
  if (in.data_override) {
    in.real_folders = real_data_folders(env);
    in.roots = override_roots(*in.data_override);
  }
  return guard_refusal(in);
}

}  // namespace calyvane
