// How the command table answers: sync entries before dispatch returns, task
// entries from the pool, argument errors before the handler, missing state
// as an error answer, and exactly one answer whatever the handler does.
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "app/command_table.hpp"
#include "platform/headless/headless_shell.hpp"
#include "support/shell_printers.hpp"

namespace calyvane::app {
namespace {

using namespace std::chrono_literals;
using shell::CommandAnswer;
using shell::CommandCall;

// Written by handlers on the main thread or a pool thread and read by the test thread, hence
// atomic. They are shared by the tests in this file, so a test that relies on an earlier value
// sets it first.
std::atomic<int> g_handler_runs{0};
std::atomic<bool> g_on_pool{false};
std::atomic<bool> g_on_main{false};

// Serves both the sync and the task entry, so the two run modes differ only in the thread recorded
// here. Echoing the volume lets a test match an answer to its call.
Result<nlohmann::json> echo_volume(CommandContext& c) {
  ++g_handler_runs;
  g_on_pool = shell::WorkerPools::on_pool_thread();
  g_on_main = c.shell.is_main_thread();
  return nlohmann::json(c.args.u8("volume"));
}

// The exception leaves the handler without a result, so the table itself has to turn it into the
// call's answer.
Result<nlohmann::json> throws_logic(CommandContext&) {
  ++g_handler_runs;
  throw std::logic_error("handler bug");
}

Result<nlohmann::json> fails_coded(CommandContext&) { return fail_coded("E_SOMETHING", "went wrong"); }

Result<nlohmann::json> returns_nothing(CommandContext&) { return nullptr; }

// A task that fails only once the test lets it go on.
std::shared_future<void> g_release;
// The wait is bounded so that a pool thread cannot be held forever. Running out of time gives a
// different error from the expected E_LATE, which keeps the two apart in a failed test.
Result<nlohmann::json> waits_then_fails(CommandContext&) {
  if (g_release.wait_for(10s) != std::future_status::ready) return fail_message("never released");
  return fail_coded("E_LATE", "failed after waiting");
}

// Handlers that hand their answer on: kept for the test to give later, or
// dropped without one.
std::mutex g_later_mu;
// Stored by a pool thread and taken by the test thread, so both hold g_later_mu while they touch
// it.
std::function<void(Result<nlohmann::json>)> g_later;
// Once defer() has been called, the returned value must not become the answer. Its text is one
// that no test expects, so it would be noticed if it got through.
Result<nlohmann::json> defers(CommandContext& c) {
  std::lock_guard lock(g_later_mu);
  g_later = c.defer();
  return nlohmann::json("not the answer");
}
// The callable from defer() is destroyed at the end of its statement without having been called,
// which stands for work that ends and forgets to answer.
Result<nlohmann::json> defers_and_drops(CommandContext& c) {
  (void)c.defer();
  return nlohmann::json("not the answer");
}

// The table's entries ask for state by name, and this name equals the "MpvState" they list.
// Managing this empty type is therefore enough to satisfy them.
struct MpvLike {
  static constexpr std::string_view kManagedStateName = "MpvState";
};

// Each entry gives its name, argument specs, run mode, names of required state and handler. Sync
// and task entries share handlers where the same behaviour is wanted in both modes. A null handler
// marks a command that is answered as not implemented.
CommandTable test_table() {
  return CommandTable({
      {"sync_volume", {{"volume", ArgKind::U8}}, RunMode::Sync, {}, echo_volume},
      {"task_volume", {{"volume", ArgKind::U8}}, RunMode::Task, {}, echo_volume},
      {"sync_throws", {}, RunMode::Sync, {}, throws_logic},
      {"task_throws", {}, RunMode::Task, {}, throws_logic},
      {"sync_fails", {}, RunMode::Sync, {}, fails_coded},
      {"task_waits", {}, RunMode::Task, {}, waits_then_fails},
      {"task_defers", {}, RunMode::Task, {}, defers},
      {"task_drops", {}, RunMode::Task, {}, defers_and_drops},
      {"needs_mpv", {}, RunMode::Sync, {"MpvState"}, returns_nothing},
      {"mpv_pause", {}, RunMode::Task, {"MpvState"}, nullptr},  // unbuilt
      {"mpv_set_volume", {{"volume", ArgKind::U8}}, RunMode::Task, {"MpvState"}, nullptr},
  });
}

// The table is declared before the shell and so is destroyed after it, because the shell's invoke
// handler uses the table through the captured this. For the same reason a fixture has to stay
// where it was built.
struct Fixture {
  CommandTable table = test_table();
  std::unique_ptr<shell::HeadlessShell> sh;
  Fixture() {
    shell::ShellBuilder b;
    b.invoke_handler([this](shell::Shell& s, CommandCall& call) { return table.dispatch(s, call); });
    sh = std::make_unique<shell::HeadlessShell>(std::move(b), shell::HeadlessOptions{{2, 2}});
    EXPECT_TRUE(sh->start());
  }

  // Dispatches on the main thread, as the shell does, and reports whether
  // the answer had arrived when dispatch returned.
  struct Dispatched {
    // What dispatch returned: true when the table took the call, which for a task entry says
    // nothing yet about an answer.
    bool accepted = false;
    bool answered_before_return = false;
    // Holds a list and not a single answer, so that a test can check that there was exactly one.
    std::future<std::vector<CommandAnswer>> answers;
  };
  // Calls the table directly instead of going through the shell's invoke, because the tests need
  // the return value and the state of the reply at that moment.
  Dispatched dispatch(std::string name, nlohmann::json args) {
    // The reply may come from the main thread or a pool thread, and the list is read on yet
    // another one, so the mutex guards it.
    struct Sink {
      std::mutex mu;
      std::vector<CommandAnswer> answers;
      std::promise<std::vector<CommandAnswer>> done;
    };
    // Shared because a task can answer after this function has returned. The reply callback and
    // the reporting thread each hold a copy that keeps the sink alive.
    auto sink = std::make_shared<Sink>();
    Dispatched out;
    out.answers = sink->done.get_future();
    // Capturing locals by reference works because this call blocks until the lambda has run.
    auto r = sh->run_on_main_thread_blocking([&] {
      CommandCall call;
      call.name = name;
      call.args = args;
      call.window_label = "settings";
      call.reply = shell::Reply(
          [sink](CommandAnswer a) {
            std::lock_guard lock(sink->mu);
            sink->answers.push_back(std::move(a));
            // Give a second answer a moment to show up before reporting.
            std::thread([sink] {
              std::this_thread::sleep_for(30ms);
              std::lock_guard lock(sink->mu);
              sink->done.set_value(sink->answers);
            }).detach();
          },
          name);
      out.accepted = table.dispatch(*sh, call);
      // For a sync entry this must be true. A quick pool task may or may not have answered by now,
      // so the test for task entries does not check it.
      out.answered_before_return = call.reply.sent();
    });
    EXPECT_TRUE(r);
    return out;
  }
};

// Taking the list empties the future, so this can be called once per dispatch. When nothing
// arrives within five seconds the test is marked as failed and the list is empty, which makes a
// following at(0) throw.
std::vector<CommandAnswer> answers_of(Fixture::Dispatched& d) {
  if (d.answers.wait_for(5s) != std::future_status::ready) {
    ADD_FAILURE() << "no answer";
    return {};
  }
  return d.answers.get();
}

TEST(CommandDispatch, SyncEntriesAnswerOnTheMainThreadBeforeDispatchReturns) {
  Fixture f;
  // Starts at the wrong value, so the check for false below passes only if the handler really ran
  // and wrote it.
  g_on_pool = true;
  auto d = f.dispatch("sync_volume", {{"volume", 7}});
  EXPECT_TRUE(d.accepted);
  EXPECT_TRUE(d.answered_before_return);
  auto a = answers_of(d);
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0], CommandAnswer::success(7));
  EXPECT_TRUE(g_on_main);
  EXPECT_FALSE(g_on_pool);
}

TEST(CommandDispatch, TaskEntriesReturnAtOnceAndAnswerFromThePool) {
  Fixture f;
  // Set to false first, so true can only come from this call's handler.
  g_on_pool = false;
  auto d = f.dispatch("task_volume", {{"volume", 9}});
  EXPECT_TRUE(d.accepted);
  auto a = answers_of(d);
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0], CommandAnswer::success(9));
  EXPECT_TRUE(g_on_pool);
  EXPECT_FALSE(g_on_main);
}

TEST(CommandDispatch, ArgumentErrorsAnswerBeforeTheHandlerRuns) {
  Fixture f;
  struct Case {
    std::string name;
    nlohmann::json args;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"sync_volume", nlohmann::json::object(), "command sync_volume missing required key volume"},
      {"task_volume", {{"volume", 50.5}},
       "invalid args `volume` for command `task_volume`: invalid type: floating point `50.5`, expected u8"},
      {"sync_volume", {{"volume", "7"}},
       "invalid args `volume` for command `sync_volume`: invalid type: string \"7\", expected u8"},
  };
  for (const auto& c : cases) {
    // The counter carries over from earlier calls and tests. Both commands in the cases use
    // echo_volume, which counts its runs, so zero afterwards proves that the handler was never
    // reached.
    g_handler_runs = 0;
    auto d = f.dispatch(c.name, c.args);
    auto a = answers_of(d);
    ASSERT_EQ(a.size(), 1u) << c.name;
    EXPECT_EQ(a[0], CommandAnswer::failure_text(c.expected));
    EXPECT_EQ(g_handler_runs, 0) << c.name;
  }
}

TEST(CommandDispatch, AThrowingOrFailingHandlerAnswersExactlyOnce) {
  Fixture f;
  for (const char* name : {"sync_throws", "task_throws"}) {
    // The braces make a JSON null here, not an empty object. That is enough for entries that
    // declare no arguments.
    auto d = f.dispatch(name, {});
    auto a = answers_of(d);
    ASSERT_EQ(a.size(), 1u) << name;
    EXPECT_FALSE(a[0].ok);
    EXPECT_EQ(a[0].value, std::string("command ") + name + " failed: handler bug");
  }
  auto d = f.dispatch("sync_fails", {});
  auto a = answers_of(d);
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0], CommandAnswer::failure_text("[E_SOMETHING] went wrong"));
}

TEST(CommandDispatch, MissingStateIsAnErrorAnswerAndUnbuiltCommandsSayNotImplemented) {
  Fixture f;
  auto d = f.dispatch("needs_mpv", {});
  auto a = answers_of(d);
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0], CommandAnswer::failure_text("state not managed: MpvState"));

  // The same shell is used on, so this state also serves the mpv_ calls below. They get past the
  // state requirement and show what a null handler answers.
  f.sh->state().manage(std::make_shared<MpvLike>());
  auto d2 = f.dispatch("needs_mpv", {});
  EXPECT_EQ(answers_of(d2).at(0), CommandAnswer::success(nullptr));

  auto d3 = f.dispatch("mpv_pause", {});
  EXPECT_EQ(answers_of(d3).at(0), CommandAnswer::failure_text("[E_NOT_IMPLEMENTED] mpv_pause"));
  // An unbuilt command still reads its arguments first.
  auto d4 = f.dispatch("mpv_set_volume", {{"volume", 300}});
  EXPECT_EQ(answers_of(d4).at(0),
            CommandAnswer::failure_text(
                "invalid args `volume` for command `mpv_set_volume`: invalid value: integer `300`, expected u8"));
}

TEST(CommandDispatch, ARunningTaskHoldsUpNoOtherCall) {
  Fixture f;
  // Declared after the fixture and so destroyed before it. If the test is left early, the broken
  // promise makes g_release ready and wakes the waiting task before the shell goes away.
  std::promise<void> release;
  // Must be set before the dispatch, because the handler reads it on a pool thread.
  g_release = release.get_future().share();
  auto slow = f.dispatch("task_waits", {});
  EXPECT_TRUE(slow.accepted);
  EXPECT_FALSE(slow.answered_before_return);
  // Sync and task calls go on while the first task waits.
  auto quick = f.dispatch("sync_volume", {{"volume", 1}});
  EXPECT_EQ(answers_of(quick).at(0), CommandAnswer::success(1));
  auto other_task = f.dispatch("task_volume", {{"volume", 2}});
  EXPECT_EQ(answers_of(other_task).at(0), CommandAnswer::success(2));
  // A wait of zero only looks at the future. Still unanswered after two other calls have finished,
  // the slow task cannot have held them up.
  EXPECT_EQ(slow.answers.wait_for(0s), std::future_status::timeout);
  release.set_value();
  auto a = answers_of(slow);
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0], CommandAnswer::failure_text("[E_LATE] failed after waiting"));
}

TEST(CommandDispatch, ADeferredAnswerComesOnceWhenTheWorkEnds) {
  Fixture f;
  auto d = f.dispatch("task_defers", {});
  EXPECT_TRUE(d.accepted);
  // 200 ms is well beyond the 30 ms that the sink waits before reporting, so a premature answer
  // would show up here. The pause also gives the pool thread time to store g_later.
  EXPECT_EQ(d.answers.wait_for(200ms), std::future_status::timeout) << "answered before the work ended";
  std::function<void(Result<nlohmann::json>)> later;
  {
    std::lock_guard lock(g_later_mu);
    later = std::move(g_later);
  }
  ASSERT_TRUE(later);
  later(nlohmann::json(5));
  // Only the first call may count. If 6 were sent as well, the sink's waiting time would catch it
  // and the list would hold two answers.
  later(nlohmann::json(6));
  auto a = answers_of(d);
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0], CommandAnswer::success(5));

  // Work that ends without giving the answer still answers the call.
  auto dropped = f.dispatch("task_drops", {});
  auto b = answers_of(dropped);
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0], CommandAnswer::failure_text("command task_drops ended without an answer"));
}

// The names differ from "sync_volume" by case, by a trailing blank, by being cut short or by being
// empty. Waiting for an answer would only run into the time limit, so the test looks at the two
// flags alone.
TEST(CommandDispatch, UnknownNamesAreGivenBackUnanswered) {
  Fixture f;
  for (const char* name : {"Sync_volume", "sync_volume ", "sync_vol", ""}) {
    auto d = f.dispatch(name, {});
    EXPECT_FALSE(d.accepted) << name;
    EXPECT_FALSE(d.answered_before_return) << name;
  }
}

}  // namespace
}  // namespace calyvane::app
