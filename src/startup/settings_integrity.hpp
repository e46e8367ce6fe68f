#pragma once
// The check of the settings file at start, before the store is first opened:
// a good file is copied to "calyvane-settings.bak.json"; a damaged one is
// moved to "calyvane-settings.corrupt.json" and replaced by the backup when
// the backup is good (the backup is put in place in one rename, after the
// damaged text was copied aside, so there is always a settings file). Only a JSON object counts as good: any other content
// (a truncated file, "[]", "42", "null") is damaged.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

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

// Called after each step that changes a file of a restore ("quarantined",
// "restored"), so tests can look at the folder as a kill would leave it.
using IntegrityStepHook = std::function<void(std::string_view step)>;

// Checks the settings file in `dir` and logs under STARTUP. Temporary files
// that killed saves left beside the three files are removed first.
IntegrityReport check_settings_integrity_in(const std::filesystem::path& dir, const IntegrityStepHook& after_step = {});

// Finds the settings folder (find_settings_dir) and checks it.
IntegrityReport check_settings_integrity();

}  // namespace calyvane
