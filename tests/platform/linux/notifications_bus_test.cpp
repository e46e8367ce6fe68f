// Notifications against a notification server of the test's own on a
// private session bus (the ctest entry notifications_bus runs this under
// dbus-run-session and names the server in CALYVANE_TEST_NOTIFICATION_SERVER;
// without it these tests never touch the session's own bus and skip).
#include <gtest/gtest.h>

#include <glib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "platform/notifications.hpp"
#include "platform/process.hpp"

namespace calyvane::platform {
namespace {

using namespace std::chrono_literals;

class NotificationsBus : public ::testing::Test {
 protected:
  // One server for the suite, as a session has: libnotify keeps its link to
  // the server it met first.
  static void SetUpTestSuite() {
    const char* server_path = std::getenv("CALYVANE_TEST_NOTIFICATION_SERVER");
    if (!server_path || !*server_path) return;
    StartOptions options;
    options.on_stdout_line = [](std::string_view line) {
      std::lock_guard lock(mu);
      lines.emplace_back(line);
      cv.notify_all();
    };
    auto started = start_process(ProcessSpec{server_path, {}, {}, {}}, std::move(options));
    if (started) server = std::make_unique<ChildProcess>(std::move(*started));
  }
  static void TearDownTestSuite() { server.reset(); }

  void SetUp() override {
    if (!std::getenv("CALYVANE_TEST_NOTIFICATION_SERVER"))
      GTEST_SKIP() << "needs CALYVANE_TEST_NOTIFICATION_SERVER and a private bus";
    ASSERT_TRUE(server) << "the notification server did not start";
    ASSERT_FALSE(wait_line("READY").empty()) << "the notification server did not take its name";
  }

  // The first line holding `text` (empty after a generous wait).
  static std::string wait_line(std::string_view text) {
    std::unique_lock lock(mu);
    std::string found;
    cv.wait_for(lock, 20s, [&] {
      for (const auto& l : lines)
        if (l.find(text) != std::string::npos) {
          found = l;
          return true;
        }
      return false;
    });
    return found;
  }

  // Shows from a worker thread, as the update check does.
  std::expected<void, std::string> show_from_worker(const std::string& title, std::vector<NotificationAction> actions,
                                                    std::function<void(const std::string&)> on_action) {
    std::expected<void, std::string> shown;
    std::thread([&] { shown = show_notification("com.calyvane.app", title, "body", actions, on_action); }).join();
    return shown;
  }

  static void server_call(const std::string& method, std::vector<std::string> args) {
    std::vector<std::string> argv = {"call",          "--session", "--dest", "org.freedesktop.Notifications",
                                     "--object-path", "/org/freedesktop/Notifications",
                                     "--method",      "com.calyvane.test.Notifications." + method};
    argv.insert(argv.end(), args.begin(), args.end());
    auto call = run_process(ProcessSpec{"gdbus", argv, {}, {}});
    ASSERT_TRUE(call && call->status.success()) << method << " could not be sent";
  }
  static void click(const std::string& id, const std::string& action) { server_call("Invoke", {id, action}); }

  // Runs this thread's share of the default main context, as the shell's
  // main loop does, until `done` or a generous limit.
  static void pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < end) {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      std::this_thread::sleep_for(10ms);
    }
  }

  static inline std::mutex mu;
  static inline std::condition_variable cv;
  static inline std::vector<std::string> lines;
  static inline std::unique_ptr<ChildProcess> server;
};

TEST_F(NotificationsBus, ActionsReachTheirHandlerOnTheMainLoop) {
  std::atomic<int> calls{0};
  std::string picked;
  std::thread::id handler_thread;
  auto shown = show_from_worker("Calyvane update available", {{"default", "Install"}, {"install", "Install"}},
                                [&](const std::string& action) {
                                  picked = action;
                                  handler_thread = std::this_thread::get_id();
                                  ++calls;
                                });
  ASSERT_TRUE(shown) << shown.error();
  auto line = wait_line("\tCalyvane update available\t");
  ASSERT_FALSE(line.empty());
  auto id = line.substr(7, line.find('\t') - 7);
  EXPECT_EQ(line, fmt::format("NOTIFY {}\tCalyvane update available\tbody\tdefault,install", id));

  click(id, "install");
  pump_until([&] { return calls > 0; });
  ASSERT_EQ(calls, 1);
  EXPECT_EQ(picked, "install");
  EXPECT_EQ(handler_thread, std::this_thread::get_id());

  // The notification stays open on this server: a second click arrives too.
  click(id, "default");
  pump_until([&] { return calls > 1; });
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(picked, "default");

  // Once the user dismissed it, the notification is let go: a late click
  // reaches nobody.
  server_call("Dismiss", {id});
  pump_until([] { return false; }, 500ms);
  click(id, "install");
  pump_until([] { return false; }, 500ms);
  EXPECT_EQ(calls, 2);
}

TEST_F(NotificationsBus, PlainNotificationOffersNoActions) {
  auto shown = show_from_worker("Update failed", {}, {});
  ASSERT_TRUE(shown) << shown.error();
  auto line = wait_line("\tUpdate failed\t");
  EXPECT_TRUE(line.ends_with("\tUpdate failed\tbody\t")) << line;
}

}  // namespace
}  // namespace calyvane::platform
