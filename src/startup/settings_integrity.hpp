#pragma once
// The check of the settings file at start, before the store is first opened:
// a good file is copied to "calyvane-settings.bak.json"; a damaged one is
// moved to "calyvane-settings.corrupt.json" and replaced by the backup when
// the backup is good. Only a JSON object counts as good: any other content
// (a truncated file, "[]", "42", "null") is damaged.
#include <filesystem>
#include <string>

namespace calyvane {

enum class IntegrityOutcome {
  Skipped,             // no settings file (or no folder for it)
  Unreadable,          // the file exists but cannot be read now; left alone
  BackedUp,            // good; the backup now equals it
  BackupFailed,        // good, but the backup could not be refreshed
  RestoredFromBackup,  // damaged; quarantined and replaced by the backup
  StartedFresh,        // damaged and no usable backup; quarantined, now absent
};

struct IntegrityReport {
  IntegrityOutcome outcome;
  std::string log_line;  // what was logged, empty when nothing was
};

// Checks the settings file in `dir` and logs under STARTUP.
IntegrityReport check_settings_integrity_in(const std::filesystem::path& dir);

// Finds the settings folder (find_settings_dir) and checks it.
IntegrityReport check_settings_integrity();

}  // namespace calyvane
