#pragma once
// The diagnostics archive a user attaches to a problem report: a short
// explanation, a description of the machine, the settings and the newest
// logs, with secrets scrubbed, written as a ZIP to the Downloads folder.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "logging/log_clock.hpp"

namespace calyvane {

inline constexpr std::uintmax_t kDiagnosticsTailBytes = 2'097'152;  // 2 MiB

struct ScreenRect {
  std::int32_t x = 0, y = 0, w = 0, h = 0;
};

// What the bundle is built from; the caller gathers the machine facts.
struct DiagnosticsInputs {
  std::filesystem::path logs_dir;
  // None when the Downloads folder cannot be resolved: the archive then
  // goes to the logs folder.
  std::optional<std::filesystem::path> downloads_dir;
  // None when the settings file path cannot be determined.
  std::optional<std::filesystem::path> settings_file;
  // The wallpaper host's own log ("wallpaper-host.log" in the logs folder).
  std::filesystem::path host_log;
  std::string app_name = "Calyvane";
  std::string app_version;
  // The web view runtime's version, or "unavailable: " and the reason.
  std::string webview2;
  // One line per graphics adapter (format_gpu_adapter).
  std::vector<std::string> gpu;
  ScreenRect virtual_screen;
  std::vector<ScreenRect> monitors;
  const log::Clock* clock = &log::system_clock();
};

// The inputs with the program's own folders filled in (the Downloads folder,
// the settings file and the host log beside the daily files), the
// application's configured name and version, and the monitors of the
// registered display source with the box around them (none without one).
// The web view runtime answers "unavailable: ..." until a caller that can
// ask it fills it in, as it does the graphics adapters.
DiagnosticsInputs diagnostics_inputs_for(const std::filesystem::path& logs_dir);

// "{description} (vendor 0x{:04x}, device 0x{:04x}, {MiB} MB dedicated)".
std::string format_gpu_adapter(std::string_view description, std::uint32_t vendor_id, std::uint32_t device_id,
                               std::uint64_t dedicated_bytes);

// The last 2 MiB of the file, bytes that are not UTF-8 (also a character cut
// at the start) replaced; none when the file cannot be read.
std::optional<std::string> read_file_tail(const std::filesystem::path& path);

// The last line of the host log holding "SCENE ", trimmed and scrubbed.
std::optional<std::string> last_scene_line(std::string_view host_log);

// The environment object ("environment.json").
nlohmann::json diagnostics_environment(const DiagnosticsInputs& in, const std::optional<std::string>& host_log);

// "calyvane-diagnostics-YYYYmmdd-HHMMSS.zip" for a local time.
std::string diagnostics_file_name(std::chrono::system_clock::time_point now, std::chrono::seconds utc_offset);

// Writes the archive and answers its path.
Result<std::filesystem::path> build_diagnostics_bundle(const DiagnosticsInputs& in);

// The command: the archive's path as text.
Result<nlohmann::json> diagnostics_bundle(const DiagnosticsInputs& in);

// The README text at the top of the archive.
extern const std::string_view kDiagnosticsReadme;

}  // namespace calyvane
