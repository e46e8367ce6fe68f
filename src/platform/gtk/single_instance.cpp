#include "platform/gtk/single_instance.hpp"

#include <fcntl.h>
#include <gdk/gdk.h>
#include <glib-unix.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "logging/log.hpp"
#include "platform/shell/shell.hpp"
#include "platform/tool_lock.hpp"

namespace calyvane::shell {

namespace {

constexpr std::string_view kTarget = "SINGLE_INSTANCE";

std::optional<sockaddr_un> socket_address(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string p = path.string();
  if (p.size() >= sizeof(addr.sun_path)) return std::nullopt;
  std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
  return addr;
}

// The first instance's answer: nothing (it shows itself), or, while tools
// keep its start waiting, "waiting", a tab and who holds the folder.
std::string read_answer(int fd) {
  constexpr int kAnswerWaitMs = 3000;
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, kAnswerWaitMs) <= 0) return {};
  char buf[512];
  const ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

void hand_over(const std::filesystem::path& socket_path) {
  auto addr = socket_address(socket_path);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  bool told = false;
  std::string answer;
  if (fd >= 0 && addr) {
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof(*addr)) == 0) {
      // The connection itself is the request: the first instance may close
      // its end before the line is sent (no SIGPIPE for that), and its answer
      // may already be waiting.
      told = true;
      const char msg[] = "show\n";
      (void)::send(fd, msg, sizeof(msg) - 1, MSG_NOSIGNAL);
      answer = read_answer(fd);
    }
  }
  if (fd >= 0) ::close(fd);
  constexpr std::string_view kWaiting = "waiting\t";
  if (answer.starts_with(kWaiting)) {
    std::string who = answer.substr(kWaiting.size());
    while (!who.empty() && who.back() == '\n') who.pop_back();
    std::fputs(fmt::format("Calyvane is starting and waits for {} to finish with its data folder; it shows its "
                           "window once it runs.\n",
                           who)
                   .c_str(),
               stderr);
    return;
  }
  std::fputs(told ? "Calyvane is already running; asked it to show its window.\n"
                  : "Calyvane is already running.\n",
             stderr);
}

std::chrono::seconds tool_wait_limit() {
#ifdef CALYVANE_TEST_HOOKS
  // Whole-application tests that do more than wait during the wait; builds
  // for users never read this variable.
  if (const char* text = std::getenv("CALYVANE_TEST_TOOL_WAIT_SECONDS"); text && *text) {
    unsigned seconds = 0;
    auto [end, ec] = std::from_chars(text, text + std::strlen(text), seconds);
    if (ec == std::errc() && *end == '\0') return std::chrono::seconds(seconds);
  }
#endif
  return SingleInstancePlugin::kToolWaitLimit;
}

}  // namespace

SingleInstancePlugin::~SingleInstancePlugin() {
  if (watch_) g_source_remove(watch_);
  if (handover_idle_) g_source_remove(handover_idle_);
  if (listen_fd_ >= 0) ::close(listen_fd_);
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

void SingleInstancePlugin::handle(Shell&, PluginCall call) {
  call.reply.send(CommandAnswer::failure_text("single-instance has no commands"));
}

SingleInstancePlugin::Claim SingleInstancePlugin::claim(Shell& shell) {
  shell_ = &shell;
  std::error_code ec;
  std::filesystem::create_directories(options_.folder, ec);
  const auto lock_path = options_.folder / kLockFileName;
  const auto socket_path = options_.folder / kSocketName;

  lock_fd_ = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock_fd_ < 0) {
    // Without a lock there is no way to tell; run rather than refuse.
    std::fprintf(stderr, "single instance: cannot open %s: %s\n", lock_path.c_str(), std::strerror(errno));
    return Claim::First;
  }
  if (::flock(lock_fd_, LOCK_EX | LOCK_NB) != 0) {
    ::close(lock_fd_);
    lock_fd_ = -1;
    hand_over(socket_path);
    return Claim::HandedOver;
  }

  // We own the folder now; second launches are answered from here on, also
  // while the tools below are waited for.
  listen_for_second_launches();

  auto turn = platform::take_application_turn(options_.folder, tool_wait_limit(),
                                              [this](std::chrono::milliseconds most) { wait_a_moment(most); });
  if (turn.tools_still_running) {
    const auto who = platform::describe_lock_holders(turn.holders);
    log::errorf(kTarget, "cannot start: {} still uses the data folder {} after {} s", who, options_.folder.string(),
                tool_wait_limit().count());
    // A launch from here on is a start of its own, not a hand-over to a
    // process that is ending.
    if (listen_fd_ >= 0) ::close(listen_fd_);
    listen_fd_ = -1;
    ::unlink(socket_path.c_str());
    ::close(lock_fd_);
    lock_fd_ = -1;
    // The process ends right after: the notification gets a moment to go out.
    tell_user("Calyvane cannot start",
              fmt::format("{} is using the data folder {}. Start Calyvane again once it has finished, or end "
                          "that process.",
                          who, options_.folder.string()),
              std::chrono::seconds(5));
    return Claim::Refused;
  }
  tools_lock_ = std::move(turn.lock);
  if (turn.unusable) {
    // Tools cannot take it either, so they refuse the folder: nothing is
    // written beside this run, and the user learns why the tools refuse.
    unusable_lock_notice_ =
        fmt::format("Cannot lock {}: {}. calyvane-cli refuses this data folder until the file is removed or given "
                    "back to this user.",
                    turn.unusable->file.string(), turn.unusable->error.message());
  }
  if (listen_fd_ >= 0) {
    watch_ = g_unix_fd_add(listen_fd_, G_IO_IN,
                           reinterpret_cast<GUnixFDSourceFunc>(&SingleInstancePlugin::on_connection), this);
  }
  if (!unusable_lock_notice_.empty() || show_when_started_) {
    // After setup (which runs first, at a higher priority): logging and the
    // windows are there by then.
    g_idle_add(
        [](gpointer self) {
          static_cast<SingleInstancePlugin*>(self)->after_start();
          return gboolean(G_SOURCE_REMOVE);
        },
        this);
  }
  return Claim::First;
}

void SingleInstancePlugin::listen_for_second_launches() {
  const auto socket_path = options_.folder / kSocketName;
  // A socket file left by a dead instance goes.
  ::unlink(socket_path.c_str());
  auto addr = socket_address(socket_path);
  listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listen_fd_ < 0 || !addr || ::bind(listen_fd_, reinterpret_cast<const sockaddr*>(&*addr), sizeof(*addr)) != 0 ||
      ::listen(listen_fd_, 4) != 0) {
    std::fprintf(stderr, "single instance: no hand-over socket at %s\n", socket_path.c_str());
    if (listen_fd_ >= 0) ::close(listen_fd_);
    listen_fd_ = -1;
    return;
  }
  ::chmod(socket_path.c_str(), 0600);
}

// Between two attempts at the tools' lock: second launches are answered
// with what the start waits for, and the user is told once.
void SingleInstancePlugin::wait_a_moment(std::chrono::milliseconds most) {
  if (!said_waiting_) {
    said_waiting_ = true;
    log::infof(kTarget, "Waiting for calyvane-cli commands on this data folder to finish (at most {} s): {}",
               tool_wait_limit().count(), folder_holders());
  }
  if (listen_fd_ < 0) {
    std::this_thread::sleep_for(most);
    return;
  }
  pollfd p{listen_fd_, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(most.count())) <= 0) return;
  const std::string who = folder_holders();
  for (int client; (client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
    const std::string answer = "waiting\t" + who + "\n";
    (void)::send(client, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::close(client);
    show_when_started_ = true;
    log::info(kTarget, "a second launch came while the start waits for calyvane-cli");
  }
  if (show_when_started_ && !told_waiting_) {
    told_waiting_ = true;
    tell_user("Calyvane is starting",
              fmt::format("It waits for {} to finish with the data folder {} (at most {} s).", who,
                          options_.folder.string(), tool_wait_limit().count()),
              std::chrono::milliseconds(0));
  }
}

std::string SingleInstancePlugin::folder_holders() const {
  auto holders = platform::lock_holders(options_.folder / platform::kCommandLineLockFileName);
  if (holders.empty()) holders = platform::lock_holders(options_.folder / platform::kStartingLockFileName);
  return platform::describe_lock_holders(holders);
}

void SingleInstancePlugin::after_start() {
  if (!unusable_lock_notice_.empty()) {
    log::warn(kTarget, unusable_lock_notice_);
    tell_user("Calyvane cannot lock its data folder", unusable_lock_notice_, std::chrono::milliseconds(0));
  }
  if (show_when_started_) serve_second_launch();
}

void SingleInstancePlugin::tell_user(const std::string& title, const std::string& body,
                                     std::chrono::milliseconds most) {
  if (!options_.notify) return;
  struct Done {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
  };
  auto done = std::make_shared<Done>();
  // A session bus that never answers holds only this thread.
  std::thread([notify = options_.notify, title, body, done] {
    auto shown = notify(title, body);
    if (!shown) log::warn(kTarget, "notification not shown", {{"title", title}, {"error", shown.error()}});
    std::lock_guard lock(done->mu);
    done->done = true;
    done->cv.notify_all();
  }).detach();
  std::unique_lock lock(done->mu);
  done->cv.wait_for(lock, most, [&] { return done->done; });
}

int SingleInstancePlugin::on_connection(int fd, unsigned, void* data) {
  auto* self = static_cast<SingleInstancePlugin*>(data);
  bool came = false;
  for (;;) {
    int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) break;
    ::close(client);
    log::info(kTarget, "a second launch handed over to this instance");
    came = true;
  }
  if (came && !self->handover_idle_) {
    // The launch is served once the display's news is in: a window that
    // another program destroyed before the launch is known gone by then, and
    // the launch shows one made anew rather than the dead one. The round
    // trip brings every event the server sent before it; the idle runs after
    // them all.
    if (GdkDisplay* display = gdk_display_get_default()) gdk_display_sync(display);
    self->handover_idle_ = g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        [](gpointer p) {
          auto* plugin = static_cast<SingleInstancePlugin*>(p);
          plugin->handover_idle_ = 0;
          plugin->serve_second_launch();
          return gboolean(G_SOURCE_REMOVE);
        },
        self, nullptr);
  }
  return G_SOURCE_CONTINUE;
}

void SingleInstancePlugin::serve_second_launch() {
  if (!options_.on_second_instance || !shell_) return;
  try {
    options_.on_second_instance(*shell_);
  } catch (const std::exception& e) {
    log::error(kTarget, "second-instance handler failed", {{"error", e.what()}});
  }
}

std::shared_ptr<ShellPlugin> make_single_instance_plugin(SingleInstanceOptions options) {
  return std::make_shared<SingleInstancePlugin>(std::move(options));
}

}  // namespace calyvane::shell
