// The application's command table against a fixture of all its commands
// (names, run modes, argument keys and kinds, managed state), and its routing
// through the headless shell.
#include "app/command_table.hpp"

#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "commands/local_videos/library_state.hpp"
#include "platform/headless/headless_shell.hpp"
#include "services/mpv/mpv_state.hpp"
#include "services/sources/catalog_state.hpp"
#include "support/shell_printers.hpp"
#include "support/temp_dir.hpp"

namespace calyvane::app {
namespace {

using namespace std::chrono_literals;

// An empty list becomes "-" so that the field never vanishes from a described line; "a" and "b"
// become "a,b".
std::string join(const std::vector<std::string>& parts) {
  if (parts.empty()) return "-";
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : ",") + p;
  return out;
}

// Renders an entry in the fixture's line format: name, run mode, arguments, states. A task without
// arguments or states reads "name task - -". Arguments and states keep the order of the table, so
// reordering them there counts as a difference.
std::string describe(const CommandEntry& e) {
  std::vector<std::string> args, states;
  for (const auto& a : e.args) args.push_back(std::string(a.key) + ":" + std::string(arg_kind_name(a.kind)));
  for (auto s : e.states) states.emplace_back(s);
  return std::string(e.name) + " " + (e.run == RunMode::Sync ? "sync" : "task") + " " + join(args) + " " +
         join(states);
}

// Maps each command's name, the text up to the first blank, to its whole line. A file that cannot
// be opened yields an empty map, which the size check in the test below reports.
std::map<std::string, std::string> fixture() {
  std::ifstream in(std::string(CALYVANE_SOURCE_DIR) + "/tests/fixtures/commands/command_table.txt");
  std::map<std::string, std::string> out;
  std::string line;
  while (std::getline(in, line)) {
    // The test for an empty line has to come first, since the second one looks at the first
    // character.
    if (line.empty() || line[0] == '#') continue;
    out.emplace(line.substr(0, line.find(' ')), line);
  }
  return out;
}

TEST(CommandTable, HoldsExactlyTheCommandsOfTheFixture) {
  const auto expected = fixture();
  // Stops here when the fixture was not read or has a different number of commands, before the
  // long comparison of both maps. Adding or removing a command means changing this number together
  // with the fixture.
  ASSERT_EQ(expected.size(), 88u);
  std::map<std::string, std::string> actual;
  for (const auto& e : application_command_table().entries()) {
    // emplace refuses a name that is already there, so a command entered twice is reported instead
    // of vanishing in the map.
    EXPECT_TRUE(actual.emplace(std::string(e.name), describe(e)).second) << "duplicate " << e.name;
  }
  // Comparing whole maps finds missing commands, extra ones and changed details in one step.
  EXPECT_EQ(actual, expected);
}

TEST(CommandTable, EveryCommandHasAHandler) {
  const auto& table = application_command_table();
  for (const auto& e : table.entries()) {
    EXPECT_NE(e.handler, nullptr) << e.name;
    for (const auto& a : e.args) {
      // Arguments of these two kinds need a record description with a read function in addition to
      // the kind. The first check is an ASSERT because the next line follows the pointer.
      if (a.kind == ArgKind::Record || a.kind == ArgKind::OptRecord) {
        ASSERT_NE(a.record, nullptr) << e.name;
        EXPECT_NE(a.record->read, nullptr) << e.name;
      }
    }
  }
  // Being non-null does not show that the right record is attached, so three commands are checked
  // by the record's name.
  EXPECT_EQ(table.find("save_video_settings")->args[0].record->name, "VideoSettings");
  EXPECT_EQ(table.find("set_last_video")->args[0].record->name, "LastVideoInfo");
  EXPECT_EQ(table.find("logs_get")->args[0].record->name, "LogFilter");
}

// Runs the application's real dispatch_command inside a headless shell. The player and catalog
// states are managed before the start; the library state is not, so a test that needs it adds it
// itself.
struct ShellFixture {
  std::unique_ptr<shell::HeadlessShell> sh;
  ShellFixture() {
    shell::ShellBuilder b;
    b.invoke_handler(dispatch_command);
    sh = std::make_unique<shell::HeadlessShell>(std::move(b), shell::HeadlessOptions{{2, 2}});
    sh->state().manage(std::make_shared<mpv::MpvState>(std::make_shared<platform::OwnWindowPlayerWindows>()));
    sh->state().manage(std::make_shared<sources::CatalogState>(sources::RateLimiter::create()));
    EXPECT_TRUE(sh->start());
  }
  // Goes through the shell's invoke, so the shell's own answer for unknown names is covered too. A
  // call that never answers becomes a failure text after ten seconds, and the comparison fails
  // instead of hanging.
  shell::CommandAnswer call(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
    auto f = sh->invoke("settings", name, std::move(args));
    if (f.wait_for(10s) != std::future_status::ready) return shell::CommandAnswer::failure_text("no answer");
    return f.get();
  }
};

TEST(CommandTable, NamesMatchExactlyAndCaseOrBlankVariantsAreUnknown) {
  ShellFixture f;
  // The variants change case, add a blank or newline, or use names that the table does not hold. A
  // valid "key" argument is passed along, so a name matched too loosely would not be hidden behind
  // an argument error.
  for (std::string name : {"Get_setting", "GET_SETTING", "get_setting ", " get_setting", "get_local_videos",
                           "get_ytdlp_update", "get_setting\n"}) {
    EXPECT_EQ(f.call(name, {{"key", "theme"}}), shell::CommandAnswer::failure_text("command " + name + " not found"))
        << name;
  }
}

TEST(CommandTable, ArgumentRulesAtTheirEdges) {
  ShellFixture f;
  // The edge cases of the table's argument rules.
  struct Case {
    std::string name;
    nlohmann::json args;
    std::string expected;
  };
  // The first three rows fail while the arguments are read. In the last one the null quality is
  // accepted as an absent optional, so the call gets as far as the command's own check of the URL.
  const std::vector<Case> cases = {
      {"mpv_set_volume", {{"volume", 300}},
       "invalid args `volume` for command `mpv_set_volume`: invalid value: integer `300`, expected u8"},
      {"mpv_set_volume", {{"volume", 50.5}},
       "invalid args `volume` for command `mpv_set_volume`: invalid type: floating point `50.5`, expected u8"},
      {"catalog_search", {{"source", "a"}, {"query", "b"}, {"page", "2"}},
       "invalid args `page` for command `catalog_search`: invalid type: string \"2\", expected u32"},
      {"mpv_launch", {{"videoPath", "https://v"}, {"quality", nullptr}},
       "[E_SRC_REJECTED] Remote URL host is not allowlisted for MPV playback"},
  };
  for (const auto& c : cases) EXPECT_EQ(f.call(c.name, c.args), shell::CommandAnswer::failure_text(c.expected));
}

// The download reaches the library's state and sends its completion event
// through the shell, also when it fails at once.
TEST(CommandTable, CatalogDownloadAnswersAndSendsItsCompletionEvent) {
  ShellFixture f;
  testing::TempDir data;
  commands::LibraryLoadOptions o;
  // Replaces the tool lookup with one that fails, so the result does not depend on what is
  // installed on the machine.
  o.find_tools = [] { return Result<commands::FfmpegTools>(fail_message("no tools in this test")); };
  f.sh->state().manage(commands::load_local_library(data.path(), o));
  // An unknown source makes the download fail at once. The caller gets the error as the answer,
  // and the completion event must still be sent.
  EXPECT_EQ(f.call("catalog_download_wallpaper", {{"source", "nope"}, {"id", "w1"}}),
            shell::CommandAnswer::failure_text("Source not found: nope"));
  ASSERT_TRUE(f.sh->wait_for_event("catalog:download-complete", 5s));
  const auto events = f.sh->emitted_events();
  // Picked out by name, because other events may have been emitted as well.
  const auto done = std::find_if(events.begin(), events.end(),
                                 [](const auto& e) { return e.name == "catalog:download-complete"; });
  ASSERT_NE(done, events.end());
  // Compared as parsed JSON, so the order of keys does not matter. The argument called "id"
  // appears as "catalogId" in the event.
  EXPECT_EQ(done->payload, nlohmann::json::parse(R"({"source":"nope","catalogId":"w1","error":"Source not found: nope"})"));
}

}  // namespace
}  // namespace calyvane::app
