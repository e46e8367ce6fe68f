// The log viewer's commands reach the logging state through the table.
#include <gtest/gtest.h>

#include "logging/log_filter_handle.hpp"
#include "logging/log_manager.hpp"
#include "support/command_harness.hpp"
#include "support/shell_printers.hpp"

namespace calyvane::app {
namespace {

using nlohmann::json;
using testing::CommandHarness;

// Fills the ring by hand with one info and one error entry, so the counts below are exact: two
// unfiltered, one at level error, none after the clear.
TEST(LogCommandsThroughTheTable, ReadFilterAndClearTheRing) {
  CommandHarness h;
  auto manager = std::make_shared<LogManager>(h.app_data() / "logs");
  manager->push_entry({"2026-12-13T10:00:00+00:00", "info", "MPV", "launched", std::nullopt});
  manager->push_entry({"2026-12-13T10:00:01+00:00", "error", "STARTUP", "boom", std::nullopt});
  // The commands look the manager up in the shell's state; without this call they would give the
  // error that the next test expects.
  h.shell().state().manage(manager);

  auto all = h.call("logs_get");
  ASSERT_TRUE(all.ok) << all.value.dump();
  EXPECT_EQ(all.value.size(), 2u);

  auto errors = h.call("logs_get", {{"filter", {{"level", "error"}}}});
  ASSERT_TRUE(errors.ok) << errors.value.dump();
  ASSERT_EQ(errors.value.size(), 1u);
  EXPECT_EQ(errors.value[0]["message"], "boom");

  // A null filter counts as no filter, while a value of the wrong type is refused.
  EXPECT_TRUE(h.call("logs_get", {{"filter", nullptr}}).ok);
  EXPECT_EQ(h.call("logs_get", {{"filter", 3}}),
            shell::CommandAnswer::failure_text(
                "invalid args `filter` for command `logs_get`: invalid type: integer `3`, expected struct LogFilter"));
  // One wrong member is enough to refuse the whole filter.
  EXPECT_FALSE(h.call("logs_get", {{"filter", {{"limit", "ten"}}}}).ok);

  ASSERT_TRUE(h.call("logs_clear").ok);
  EXPECT_EQ(h.call("logs_get").value.size(), 0u);
}

TEST(LogCommandsThroughTheTable, MissingLoggingStateIsAnErrorAnswer) {
  CommandHarness h;
  // No manager is registered in this harness, so each command must answer with an error instead of
  // crashing.
  for (const char* name : {"logs_get", "logs_get_level", "diagnostics_bundle"}) {
    EXPECT_EQ(h.call(name), shell::CommandAnswer::failure_text("state not managed: LogManager")) << name;
  }
}

}  // namespace
}  // namespace calyvane::app
