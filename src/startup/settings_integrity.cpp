#include "startup/settings_integrity.hpp"

#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "logging/log.hpp"
#include "platform/files.hpp"
#include "platform/data_dirs.hpp"

namespace calyvane {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "STARTUP";

// The store keeps one JSON object; anything else would load as an empty
// store and be saved over, so it is as damaged as a file that does not parse.
bool holds_settings_object(const std::string& text) {
  try {
    return nlohmann::json::parse(text).is_object();
  } catch (const nlohmann::json::exception&) {
    return false;
  }
}

}  // namespace

IntegrityReport check_settings_integrity_in(const fs::path& dir) {
  const fs::path file = dir / kSettingsFileName;
  const fs::path backup = dir / kSettingsBackupFileName;
  const fs::path quarantine = dir / kSettingsCorruptFileName;

  std::error_code ec;
  (void)fs::status(file, ec);
  if (ec) return {IntegrityOutcome::Skipped, {}};

  auto text = platform::read_whole_file(file);
  if (!text) {
    std::string line = "Settings file unreadable right now (AV/lock?) — skipping the integrity check this launch";
    log::warn(kTarget, line);
    return {IntegrityOutcome::Unreadable, std::move(line)};
  }

  if (holds_settings_object(*text)) {
    if (auto r = platform::write_file_atomically(backup, *text); !r) {
      std::string line =
          fmt::format("Settings backup refresh failed ({}); keeping the previous .bak", r.error().code.message());
      log::warn(kTarget, line);
      return {IntegrityOutcome::BackupFailed, std::move(line)};
    }
    return {IntegrityOutcome::BackedUp, {}};
  }

  fs::rename(file, quarantine, ec);  // a failure is ignored
  auto backup_text = platform::read_whole_file(backup);
  if (backup_text && holds_settings_object(*backup_text)) {
    (void)platform::write_file_atomically(file, *backup_text);  // a failure is ignored
    std::string line = fmt::format("Settings file was corrupt — quarantined as {} and restored from {}",
                                   kSettingsCorruptFileName, kSettingsBackupFileName);
    log::error(kTarget, line);
    return {IntegrityOutcome::RestoredFromBackup, std::move(line)};
  }
  std::string line = fmt::format(
      "Settings file was corrupt and no usable backup existed — quarantined as {}, starting fresh",
      kSettingsCorruptFileName);
  log::error(kTarget, line);
  return {IntegrityOutcome::StartedFresh, std::move(line)};
}

IntegrityReport check_settings_integrity() {
  auto dir = find_settings_dir();
  if (!dir) return {IntegrityOutcome::Skipped, {}};
  return check_settings_integrity_in(*dir);
}

}  // namespace calyvane
