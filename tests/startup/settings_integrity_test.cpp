#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "startup/settings_integrity.hpp"
#include "support/temp_dir.hpp"

namespace calyvane {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

std::optional<std::string> content(const fs::path& p) {
  if (!fs::is_regular_file(p)) return std::nullopt;
  return testing::read_text(p);
}

TEST(SettingsIntegrityTest, Table) {
  const std::string good = "{\n  \"theme\": \"light\"\n}";
  const std::string old_good = R"({"theme":"dark"})";
  const std::string truncated = R"({"theme": "li)";
  const std::string restored =
      "Settings file was corrupt — quarantined as calyvane-settings.corrupt.json and restored from "
      "calyvane-settings.bak.json";
  const std::string fresh =
      "Settings file was corrupt and no usable backup existed — quarantined as calyvane-settings.corrupt.json, "
      "starting fresh";
  using O = std::optional<std::string>;
  struct Case {
    const char* name;
    O settings, backup, quarantine;              // before (nullopt: absent)
    IntegrityOutcome outcome;
    O settings_after, backup_after, quarantine_after;
    std::string log_line;
  };
  const Case cases[] = {
      {"first run", {}, {}, {}, IntegrityOutcome::Skipped, {}, {}, {}, ""},
      {"first run keeps an old backup", {}, old_good, {}, IntegrityOutcome::Skipped, {}, old_good, {}, ""},
      {"valid file refreshes the backup", good, old_good, {}, IntegrityOutcome::BackedUp, good, good, {}, ""},
      {"valid file, no backup yet", good, {}, {}, IntegrityOutcome::BackedUp, good, good, {}, ""},
      {"truncated with a valid backup", truncated, old_good, {}, IntegrityOutcome::RestoredFromBackup, old_good,
       old_good, truncated, restored},
      {"truncated replaces an older quarantine", truncated, old_good, "older", IntegrityOutcome::RestoredFromBackup,
       old_good, old_good, truncated, restored},
      {"truncated without backup", truncated, {}, {}, IntegrityOutcome::StartedFresh, {}, {}, truncated, fresh},
      {"truncated with a truncated backup", truncated, "{\"a", {}, IntegrityOutcome::StartedFresh, {}, "{\"a",
       truncated, fresh},
      {"empty file", "", old_good, {}, IntegrityOutcome::RestoredFromBackup, old_good, old_good, "", restored},
      // Valid JSON that is not an object is damaged too, and never copied
      // over the good backup.
      {"array", "[]", old_good, {}, IntegrityOutcome::RestoredFromBackup, old_good, old_good, "[]", restored},
      {"number", "42", old_good, {}, IntegrityOutcome::RestoredFromBackup, old_good, old_good, "42", restored},
      {"null", "null", old_good, {}, IntegrityOutcome::RestoredFromBackup, old_good, old_good, "null", restored},
      {"non-object backup is unusable", truncated, "[1]", {}, IntegrityOutcome::StartedFresh, {}, "[1]", truncated,
       fresh},
  };
  for (const auto& c : cases) {
    TempDir d;
    const fs::path file = d / "calyvane-settings.json", bak = d / "calyvane-settings.bak.json",
                   corrupt = d / "calyvane-settings.corrupt.json";
    if (c.settings) testing::write_text(file, *c.settings);
    if (c.backup) testing::write_text(bak, *c.backup);
    if (c.quarantine) testing::write_text(corrupt, *c.quarantine);
    auto report = check_settings_integrity_in(d.path());
    EXPECT_EQ(report.outcome, c.outcome) << c.name;
    EXPECT_EQ(report.log_line, c.log_line) << c.name;
    EXPECT_EQ(content(file), c.settings_after) << c.name;
    EXPECT_EQ(content(bak), c.backup_after) << c.name;
    EXPECT_EQ(content(corrupt), c.quarantine_after) << c.name;
    // Never a temporary file left behind.
    for (const auto& e : fs::directory_iterator(d.path()))
      EXPECT_NE(e.path().extension(), ".tmp") << c.name << ": " << e.path();
  }
}

TEST(SettingsIntegrityTest, UnreadableFileIsLeftAloneAndNotBackedUp) {
  TempDir d;
  // A folder in the settings file's place: its metadata reads, its content does not.
  fs::create_directory(d / "calyvane-settings.json");
  testing::write_text(d / "calyvane-settings.bak.json", R"({"theme":"dark"})");
  auto report = check_settings_integrity_in(d.path());
  EXPECT_EQ(report.outcome, IntegrityOutcome::Unreadable);
  EXPECT_EQ(report.log_line,
            "Settings file unreadable right now (AV/lock?) — skipping the integrity check this launch");
  EXPECT_TRUE(fs::is_directory(d / "calyvane-settings.json"));
  EXPECT_EQ(testing::read_text(d / "calyvane-settings.bak.json"), R"({"theme":"dark"})");
  EXPECT_FALSE(fs::exists(d / "calyvane-settings.corrupt.json"));
}

TEST(SettingsIntegrityTest, BackupRefreshFailureKeepsOldBackup) {
  TempDir d;
  testing::write_text(d / "calyvane-settings.json", "{}");
  // A non-empty folder as the backup cannot be replaced by a rename.
  fs::create_directories(d / "calyvane-settings.bak.json" / "x");
  auto report = check_settings_integrity_in(d.path());
  EXPECT_EQ(report.outcome, IntegrityOutcome::BackupFailed);
  EXPECT_TRUE(report.log_line.starts_with("Settings backup refresh failed (")) << report.log_line;
  EXPECT_TRUE(report.log_line.ends_with("); keeping the previous .bak")) << report.log_line;
  EXPECT_EQ(testing::read_text(d / "calyvane-settings.json"), "{}");
}

TEST(SettingsIntegrityTest, ASettingsFileExistsAtEveryStepOfARestore) {
  TempDir d;
  const std::string damaged = R"({"theme": "li)";
  const std::string good = R"({"theme":"dark"})";
  testing::write_text(d / "calyvane-settings.json", damaged);
  testing::write_text(d / "calyvane-settings.bak.json", good);
  testing::write_text(d / "calyvane-settings.json.999999999.tmp", "{");  // a killed save's leftover
  std::vector<std::string> steps;
  auto report = check_settings_integrity_in(d.path(), [&](std::string_view step) {
    steps.emplace_back(step);
    // What a kill right now would leave: a settings file, damaged or restored.
    auto now = content(d / "calyvane-settings.json");
    ASSERT_TRUE(now) << step;
    EXPECT_TRUE(*now == damaged || *now == good) << step;
  });
  EXPECT_EQ(report.outcome, IntegrityOutcome::RestoredFromBackup);
  EXPECT_EQ(steps, (std::vector<std::string>{"quarantined", "restored"}));
  EXPECT_EQ(content(d / "calyvane-settings.json"), good);
  EXPECT_EQ(content(d / "calyvane-settings.corrupt.json"), damaged);
  EXPECT_FALSE(fs::exists(d / "calyvane-settings.json.999999999.tmp"));
}

}  // namespace
}  // namespace calyvane
