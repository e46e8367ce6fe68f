#pragma once
// The helper programs the application can ship in its resource folder
// (yt-dlp, ffmpeg, ffprobe and the script runtime yt-dlp uses): copied at
// every start into the `bin` folder of the application data folder when the
// deployed copy differs, then located there or on the search path.
//
// A deployed copy is up to date when its size and modification time equal
// the shipped one's (a copy keeps the shipped time), so an update of the
// same size is still deployed. A yt-dlp that updated itself stays unless it
// is older than the shipped one.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace calyvane {

inline constexpr std::string_view kBundledYtdlpVersion = "2026.07.04";
// The script runtime of yt-dlp on this platform.
inline constexpr std::string_view kScriptRuntimeName = "node";
// Every probe of a helper program ends after this.
inline constexpr std::chrono::seconds kHelperProbeLimit{10};

struct EmbeddedBinaries {
  static constexpr std::string_view kManagedStateName = "EmbeddedBinaries";

  std::filesystem::path bin_dir;
  std::optional<std::filesystem::path> ytdlp;
  std::optional<std::filesystem::path> ffmpeg;
  std::optional<std::filesystem::path> ffprobe;

  // "yt-dlp: {}\nffmpeg: {}\nffprobe: {}", "NOT FOUND" for a missing one.
  std::string summary() const;
};

// Where the procedure looks; the defaults are the real folders.
struct BinariesEnvironment {
  std::function<Result<std::filesystem::path>()> app_data_dir;
  std::function<Result<std::filesystem::path>()> resource_dir;
  std::string search_path;
  // The yt-dlp version the update record holds (`ytdlpUpdate.lastVersion`).
  std::function<std::optional<std::string>()> recorded_ytdlp_version;
  std::chrono::nanoseconds probe_limit = kHelperProbeLimit;
  // The platform installs the helpers on the search path rather than
  // shipping them: a missing shipped copy is expected, and reported as an
  // error only when the program cannot be found at all.
  bool helpers_on_search_path = false;
};

BinariesEnvironment default_binaries_environment();

Result<EmbeddedBinaries> init_embedded_binaries(const BinariesEnvironment& env);
Result<void> deploy_helper_program(const std::filesystem::path& bin_dir, const BinariesEnvironment& env,
                                   std::string_view name);
std::optional<std::filesystem::path> find_in_path(const std::filesystem::path& bin_dir, std::string_view name,
                                                  std::string_view search_path);
// True when `version` is older than the shipped yt-dlp.
bool compare_ytdlp_version(std::string_view version);

}  // namespace calyvane
