/*
 * Decides for each helper program whether the shipped file replaces the deployed one, then
 * resolves the paths the application will run. init_embedded_binaries creates the bin folder, runs
 * deploy_helper_program for each name and calls find_in_path afterwards, so a copy made during
 * this start is already found. Folders, search path and recorded version arrive through
 * BinariesEnvironment, so the procedure itself reads no global state for them. A replacement is
 * written beside its target and renamed over it, so a failed copy leaves the earlier program in
 * place.
 */
#include "services/binaries/embedded_binaries.hpp"

#include <cstdlib>
#include <vector>

#include <fmt/format.h>

#include "core/text_case.hpp"
#include "logging/log.hpp"
#include "platform/file_sync.hpp"
#include "platform/program_lookup.hpp"
#include "services/ytdlp/ytdlp_locate.hpp"
#include "platform/data_dirs.hpp"
#include "settings/store_helpers.hpp"

namespace calyvane {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kEmbeddedBinariesLog = "BINARIES";

// Splits at the dots and reads each part as a number, so leading zeros do not count: "2026.07.04"
// gives 2026, 7, 4. Blanks around a part and one leading plus are dropped first; a part that is
// then empty or holds a non-digit becomes 0. The result has at least one element, since empty text
// yields a single 0.
std::vector<unsigned long long> version_parts(std::string_view v) {
  std::vector<unsigned long long> out;
  std::size_t start = 0;
  for (;;) {
    auto dot = v.find('.', start);
    std::string_view part = v.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    while (!part.empty() && (part.front() == ' ' || part.front() == '\t' || part.front() == '\n' || part.front() == '\r'))
      part.remove_prefix(1);
    while (!part.empty() && (part.back() == ' ' || part.back() == '\t' || part.back() == '\n' || part.back() == '\r'))
      part.remove_suffix(1);
    if (!part.empty() && part.front() == '+') part.remove_prefix(1);
    unsigned long long n = 0;
    bool ok = !part.empty();
    for (char c : part) {
      if (c < '0' || c > '9') {
        ok = false;
        break;
      }
      n = n * 10 + static_cast<unsigned>(c - '0');
    }
    out.push_back(ok ? n : 0);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return out;
}

std::string display(const std::optional<fs::path>& p) { return p ? p->string() : "NOT FOUND"; }

// A missing store, a missing record and a value of the wrong type all end as "no value" rather
// than as an error; deploy_helper_program then asks the deployed program for its version instead.
std::optional<std::string> recorded_version_from_store() {
  auto store = open_settings_store();
  if (!store) return std::nullopt;
  auto record = (*store)->get("ytdlpUpdate");
  if (!record || !record->is_object()) return std::nullopt;
  auto it = record->find("lastVersion");
  if (it == record->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Copies `source` to `temp`, keeps its modification time, makes it
// executable and forces it to disk.
Result<void> copy_to_temp(const fs::path& source, const fs::path& temp) {
  std::error_code ec;
  fs::copy_file(source, temp, fs::copy_options::overwrite_existing, ec);
  if (ec) return fail(AppError::from_io(ec));
  // The shipped file's time has to be carried over by hand: deploy_helper_program compares both
  // times for equality, and with the time of copying on the new file each start would extract it
  // again.
  auto mtime = fs::last_write_time(source, ec);
  if (!ec) fs::last_write_time(temp, mtime, ec);
  if (ec) return fail(AppError::from_io(ec));
  fs::permissions(temp, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                  fs::perm_options::add, ec);
  if (ec) return fail(AppError::from_io(ec));
  // The sync comes before the caller's rename. In the other order a crash could leave the final
  // name on a file whose contents had not reached the disk.
  if (auto sync = platform::sync_path(temp)) return fail(AppError::from_io(sync));
  return {};
}

}  // namespace

std::string EmbeddedBinaries::summary() const {
  return fmt::format("yt-dlp: {}\nffmpeg: {}\nffprobe: {}", display(ytdlp), display(ffmpeg), display(ffprobe));
}

// The folder and version lookups are stored as functions and run later, so the settings store is
// opened only when a yt-dlp comparison asks for the recorded version.
BinariesEnvironment default_binaries_environment() {
  BinariesEnvironment env;
  env.app_data_dir = [] { return app_data_dir(); };
  env.resource_dir = []() -> Result<fs::path> {
    auto exe = platform::running_executable_path();
    if (!exe || !exe->has_parent_path()) return fail_message("the running program's folder is unknown");
    return exe->parent_path();
  };
  const char* path = std::getenv("PATH");
  // getenv answers null for an unset variable, and a std::string must not be built from null.
  env.search_path = path ? path : "";
  env.recorded_ytdlp_version = recorded_version_from_store;
#if !defined(_WIN32)
  // Linux builds ship no helper programs: mpv, ffmpeg, yt-dlp and node come
  // from the distribution's packages.
  env.helpers_on_search_path = true;
#endif
  return env;
}

bool compare_ytdlp_version(std::string_view version) {
  const auto mine = version_parts(version);
  const auto bundled = version_parts(kBundledYtdlpVersion);
  const std::size_t n = std::max(mine.size(), bundled.size());
  // The first differing part decides, and the shorter list is padded with zeros. Against
  // 2026.07.04, "2026.6.30" is older because 6 < 7 in the second part, while "2026.07.04.1" is
  // not, because its extra 1 meets a 0. Equal versions are not older.
  for (std::size_t i = 0; i < n; ++i) {
    const auto a = i < mine.size() ? mine[i] : 0;
    const auto b = i < bundled.size() ? bundled[i] : 0;
    if (a != b) return a < b;
  }
  return false;
}

// Success does not mean that a copy was made: it also covers a program that is not bundled, one
// that is up to date, a newer yt-dlp that was kept and a failed refresh with a deployed copy to
// fall back on. The errors are an unknown resource folder and a failed copy with nothing deployed.
Result<void> deploy_helper_program(const fs::path& bin_dir, const BinariesEnvironment& env, std::string_view name) {
  // Executables carry no extension here: the file name is the name.
  const std::string exe_name(name);
  auto resources = env.resource_dir();
  if (!resources) return fail_message("Failed to get resource dir: " + resources.error().text());
  std::error_code ec;
  fs::path source = *resources / "resources" / "bin" / exe_name;
  if (!fs::exists(source, ec)) source = *resources / "bin" / exe_name;
  log::infof(kEmbeddedBinariesLog, "🔍 Looking for {} at: {}", name, source.string());
  if (!fs::exists(source, ec)) {
    // Where the system's packages provide the helpers, a program that is not
    // bundled but found is the normal case, not an error.
    if (env.helpers_on_search_path) {
      if (auto found = find_in_path(bin_dir, name, env.search_path)) {
        log::infof(kEmbeddedBinariesLog, "{} is not bundled here; using {}", name, found->string());
        return {};
      }
    }
    log::errorf(kEmbeddedBinariesLog, "❌ {} not found in resources, will try system PATH", name);
    return {};
  }

  const fs::path target = bin_dir / exe_name;
  // On a first start the target does not exist, so its size query fails, target_ec is set and
  // control drops straight to the extraction.
  std::error_code target_ec, source_ec;
  const auto target_size = fs::file_size(target, target_ec);
  const auto source_size = fs::file_size(source, source_ec);
  if (!target_ec && !source_ec) {
    std::error_code t1, t2;
    const auto target_time = fs::last_write_time(target, t1);
    const auto source_time = fs::last_write_time(source, t2);
    if (target_size == source_size && !t1 && !t2 && target_time == source_time) {
      log::infof(kEmbeddedBinariesLog, "✓ {} up to date ({} bytes), skipping extract", name, source_size);
      return {};
    }
    // A different size may mean that yt-dlp updated itself, so versions decide here: a deployed
    // 2026.08.01 stays against a shipped 2026.07.04. When neither the record nor the probe gives a
    // version, the shipped copy wins.
    if (target_size != source_size && name == "yt-dlp") {
      std::optional<std::string> version = env.recorded_ytdlp_version ? env.recorded_ytdlp_version() : std::nullopt;
      if (!version) {
        // A hung yt-dlp must not hold up the start: the probe has a limit.
        auto probed = ytdlp_version(target, env.probe_limit);
        if (probed && !probed->empty()) version = *probed;
      }
      if (version && !compare_ytdlp_version(*version)) {
        log::infof(kEmbeddedBinariesLog, "✓ deployed yt-dlp {} is not older than bundled {} — keeping it", *version,
                   kBundledYtdlpVersion);
        return {};
      }
    }
    log::infof(kEmbeddedBinariesLog, "♻️ {} differs (deployed {} vs bundled {} bytes) — refreshing", name, target_size,
               source_size);
  }

  log::infof(kEmbeddedBinariesLog, "📦 Extracting {} to {}...", name, target.string());
  fs::path temp = target;
  // "yt-dlp" becomes "yt-dlp.tmp" in the same folder, which keeps the rename within one file
  // system.
  temp.replace_extension("tmp");
  std::string failure;
  if (auto copied = copy_to_temp(source, temp); !copied) {
    fs::remove(temp, ec);
    failure = fmt::format("Failed to extract {} (tmp): {}", name, copied.error().text());
  } else {
    fs::rename(temp, target, ec);
    if (!ec) {
      (void)platform::sync_path(bin_dir);
      log::infof(kEmbeddedBinariesLog, "✅ Extracted {} to {}", name, target.string());
      return {};
    }
    // The message is saved first because the remove below overwrites `ec`.
    const std::string why = ec.message();
    fs::remove(temp, ec);
    failure = fmt::format("Failed to publish {}: {}", name, why);
  }
  if (fs::exists(target, ec)) {
    log::errorf(kEmbeddedBinariesLog, "⚠️ {} refresh failed, keeping deployed copy: {}", name, failure);
    return {};
  }
  return fail_message(failure);
}

std::optional<fs::path> find_in_path(const fs::path& bin_dir, std::string_view name, std::string_view search_path) {
  std::error_code ec;
  const fs::path deployed = bin_dir / std::string(name);
  // The deployed copy takes precedence over one on the search path.
  if (fs::exists(deployed, ec)) return deployed;
  return platform::find_program_on_search_path(name, search_path);
}

Result<EmbeddedBinaries> init_embedded_binaries(const BinariesEnvironment& env) {
  auto data = env.app_data_dir();
  if (!data) return fail_message("Failed to get app data dir: " + data.error().text());
  const fs::path bin_dir = *data / "bin";
  std::error_code ec;
  fs::create_directories(bin_dir, ec);
  if (ec) return fail_message("Failed to create bin dir: " + ec.message());
  for (std::string_view name : {"yt-dlp", "ffmpeg", "ffprobe"}) {
    CALYVANE_TRY_VOID(deploy_helper_program(bin_dir, env, name));
  }
  // Unlike the three programs above, the script runtime may fail to deploy without ending the
  // initialisation.
  if (auto r = deploy_helper_program(bin_dir, env, kScriptRuntimeName); !r) {
    log::error(kEmbeddedBinariesLog, fmt::format("⚠️ Failed to deploy bundled {} (YouTube may throttle): {}", kScriptRuntimeName,
                                    r.error().text()));
  }
  EmbeddedBinaries out;
  out.bin_dir = bin_dir;
  out.ytdlp = find_in_path(bin_dir, "yt-dlp", env.search_path);
  out.ffmpeg = find_in_path(bin_dir, "ffmpeg", env.search_path);
  out.ffprobe = find_in_path(bin_dir, "ffprobe", env.search_path);
  return out;
}

}  // namespace calyvane
