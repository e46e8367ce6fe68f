#include "platform/gtk/single_instance.hpp"

#include <fcntl.h>
#include <glib-unix.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>

#include "logging/log.hpp"
#include "platform/shell/shell.hpp"

namespace calyvane::shell {

namespace {

std::optional<sockaddr_un> socket_address(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string p = path.string();
  if (p.size() >= sizeof(addr.sun_path)) return std::nullopt;
  std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
  return addr;
}

void hand_over(const std::filesystem::path& socket_path) {
  auto addr = socket_address(socket_path);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  bool told = false;
  if (fd >= 0 && addr) {
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof(*addr)) == 0) {
      const char msg[] = "show\n";
      // The first instance may close its end at once: no SIGPIPE for that.
      told = ::send(fd, msg, sizeof(msg) - 1, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof(msg) - 1);
    }
  }
  if (fd >= 0) ::close(fd);
  std::fputs(told ? "Calyvane is already running; asked it to show its window.\n"
                  : "Calyvane is already running.\n",
             stderr);
}

}  // namespace

SingleInstancePlugin::~SingleInstancePlugin() {
  if (watch_) g_source_remove(watch_);
  if (listen_fd_ >= 0) ::close(listen_fd_);
  if (tools_fd_ >= 0) ::close(tools_fd_);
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

  // The command-line tool changes the folder's files only while no
  // application runs on it: tools still running are waited for, and the
  // lock is held until this process ends, so no tool starts meanwhile.
  const auto tools_path = options_.folder / kCommandLineLockFileName;
  tools_fd_ = ::open(tools_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (tools_fd_ < 0) {
    std::fprintf(stderr, "single instance: cannot open %s: %s\n", tools_path.c_str(), std::strerror(errno));
  } else if (::flock(tools_fd_, LOCK_EX | LOCK_NB) != 0) {
    std::fputs("Waiting for calyvane-cli commands on this data folder to finish.\n", stderr);
    while (::flock(tools_fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }

  // We own the folder now: a socket file left by a dead instance goes.
  ::unlink(socket_path.c_str());
  auto addr = socket_address(socket_path);
  listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listen_fd_ < 0 || !addr || ::bind(listen_fd_, reinterpret_cast<const sockaddr*>(&*addr), sizeof(*addr)) != 0 ||
      ::listen(listen_fd_, 4) != 0) {
    std::fprintf(stderr, "single instance: no hand-over socket at %s\n", socket_path.c_str());
    if (listen_fd_ >= 0) ::close(listen_fd_);
    listen_fd_ = -1;
    return Claim::First;
  }
  ::chmod(socket_path.c_str(), 0600);
  watch_ = g_unix_fd_add(listen_fd_, G_IO_IN, reinterpret_cast<GUnixFDSourceFunc>(&SingleInstancePlugin::on_connection),
                         this);
  return Claim::First;
}

int SingleInstancePlugin::on_connection(int fd, unsigned, void* data) {
  auto* self = static_cast<SingleInstancePlugin*>(data);
  for (;;) {
    int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) break;
    ::close(client);
    log::info("SINGLE_INSTANCE", "a second launch handed over to this instance");
    if (self->options_.on_second_instance && self->shell_) {
      try {
        self->options_.on_second_instance(*self->shell_);
      } catch (const std::exception& e) {
        log::error("SINGLE_INSTANCE", "second-instance handler failed", {{"error", e.what()}});
      }
    }
  }
  return G_SOURCE_CONTINUE;
}

std::shared_ptr<ShellPlugin> make_single_instance_plugin(SingleInstanceOptions options) {
  return std::make_shared<SingleInstancePlugin>(std::move(options));
}

}  // namespace calyvane::shell
