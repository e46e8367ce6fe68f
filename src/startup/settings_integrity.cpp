#include "startup/settings_integrity.hpp"

#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "logging/log.hpp"
#include "platform/files.hpp"
#include "platform/data_dirs.hpp"
#include "settings/settings_store.hpp"

namespace calyvane {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSettingsIntegrityLog = "STARTUP";

// The copies hold what the settings file holds: owner-only when new, the
// mode of what they replace otherwise, links written through.
constexpr platform::AtomicWriteOptions kKeepFileOptions{true, true, false, 0600};

// The store keeps one JSON object within the limits it reads; anything
// else would load as an empty store and be saved over, so it is as damaged
// as a file that does not parse.
bool holds_settings_object(const std::string& text) { return SettingsStore::parse_text(text).has_value(); }

}  // namespace

IntegrityReport check_settings_integrity_in(const fs::path& dir, const IntegrityStepHook& after_step) {
  const fs::path file = dir / kSettingsFileName;
  const fs::path backup = dir / kSettingsBackupFileName;
  const fs::path quarantine = dir / kSettingsCorruptFileName;

  // Temporary files of saves that a kill interrupted.
  for (const auto& target : {file, backup, quarantine}) platform::remove_stale_temp_files(target);

  std::error_code ec;
  (void)fs::status(file, ec);
  if (ec) return {IntegrityOutcome::Skipped, {}};

  auto text = platform::read_whole_file(file);
  if (!text) {
    std::string line = "Settings file unreadable right now (AV/lock?) — skipping the integrity check this launch";
    log::warn(kSettingsIntegrityLog, line);
    return {IntegrityOutcome::Unreadable, std::move(line)};
  }

  if (holds_settings_object(*text)) {
    if (auto r = platform::write_file_atomically(backup, *text, kKeepFileOptions); !r) {
      std::string line =
          fmt::format("Settings backup refresh failed ({}); keeping the previous .bak", r.error().code.message());
      log::warn(kSettingsIntegrityLog, line);
      return {IntegrityOutcome::BackupFailed, std::move(line)};
    }
    return {IntegrityOutcome::BackedUp, {}};
  }

  auto backup_text = platform::read_whole_file(backup);
  if (backup_text && holds_settings_object(*backup_text)) {
    // The damaged text is copied aside first and the backup then replaces
    // the file in one rename: a kill at any point leaves a settings file
    // (the damaged one, checked again next time, or the restored one),
    // never none, which would have the next start back up an empty store
    // over the good backup.
    if (platform::write_file_atomically(quarantine, *text, kKeepFileOptions)) {
      if (after_step) after_step("quarantined");
      (void)platform::write_file_atomically(file, *backup_text, kKeepFileOptions);  // a failure is ignored
      if (after_step) after_step("restored");
    } else {
      fs::rename(file, quarantine, ec);  // as before: at least the damaged file goes aside
      (void)platform::write_file_atomically(file, *backup_text, kKeepFileOptions);
    }
    std::string line = fmt::format("Settings file was corrupt — quarantined as {} and restored from {}",
                                   kSettingsCorruptFileName, kSettingsBackupFileName);
    log::error(kSettingsIntegrityLog, line);
    return {IntegrityOutcome::RestoredFromBackup, std::move(line)};
  }
  fs::rename(file, quarantine, ec);  // a failure is ignored
  std::string line = fmt::format(
      "Settings file was corrupt and no usable backup existed — quarantined as {}, starting fresh",
      kSettingsCorruptFileName);
  log::error(kSettingsIntegrityLog, line);
  return {IntegrityOutcome::StartedFresh, std::move(line)};
}

IntegrityReport check_settings_integrity() {
  auto dir = find_settings_dir();
  if (!dir) return {IntegrityOutcome::Skipped, {}};
  return check_settings_integrity_in(*dir);
}

}  // namespace calyvane
