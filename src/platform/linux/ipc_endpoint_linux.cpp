// Local control channels on Linux: non-blocking Unix domain stream sockets,
// written with MSG_NOSIGNAL and waited on with poll() up to a deadline.
#include "platform/ipc_endpoint.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <system_error>
#include <utility>

namespace calyvane::platform {

namespace {

std::string socket_errno_text(int err) { return std::error_code(err, std::system_category()).message(); }

// One byte stays free for the terminating NUL: Linux gives sun_path 108 bytes, so a path may have
// at most 107.
constexpr std::size_t kSunPathMax = sizeof(sockaddr_un{}.sun_path) - 1;

// A folder that exists, is ours, is a real folder and only we can enter.
bool private_folder(const std::string& dir) {
  // An existing entry is no failure here; the lstat below decides whether it can be used.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st{};
  // lstat does not follow a symbolic link, so a link placed under this name fails the S_ISDIR test
  // even when it points to a folder of ours.
  if (::lstat(dir.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return false;
  // Permissions are tightened only when group or others have any bit: 0755 & 0077 leaves 0055 and
  // leads to a chmod, 0700 leaves 0.
  if ((st.st_mode & 0077) != 0 && ::chmod(dir.c_str(), 0700) != 0) return false;
  return true;
}

}  // namespace

// The source is left at -1, so exactly one stream closes the descriptor.
IpcStream::IpcStream(IpcStream&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}

// The descriptor held so far is closed first; without the self check, a self-move would close the
// very descriptor it should keep.
IpcStream& IpcStream::operator=(IpcStream&& o) noexcept {
  if (this != &o) {
    close();
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

IpcStream::~IpcStream() { close(); }

void IpcStream::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// Sends until everything is out or the deadline passes while the socket is full. The error carries
// how many bytes had already gone out, and its last field is true only for a timeout. Empty data
// on an open channel succeeds without a send.
std::expected<void, IpcWriteError> IpcStream::write_all(std::string_view data, std::chrono::milliseconds limit) {
  if (fd_ < 0) return std::unexpected(IpcWriteError{"channel closed", 0, false});
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::size_t written = 0;
  while (written < data.size()) {
    // A send may take only a part: of 10 bytes it takes 6, and the next round offers the other 4.
    // MSG_NOSIGNAL turns a vanished peer into an EPIPE error instead of a SIGPIPE that could end
    // the process.
    ssize_t n = ::send(fd_, data.data() + written, data.size() - written, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) {
      written += static_cast<std::size_t>(n);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return std::unexpected(IpcWriteError{socket_errno_text(errno), written, false});
    // Computed anew each round, so interrupted or repeated polls do not stretch the limit. After a
    // poll that ran out, one more send is tried before the timeout is reported.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return std::unexpected(IpcWriteError{"write timed out", written, true});
    pollfd p{fd_, POLLOUT, 0};
    if (::poll(&p, 1, static_cast<int>(left)) < 0 && errno != EINTR) {
      return std::unexpected(IpcWriteError{socket_errno_text(errno), written, false});
    }
  }
  return {};
}

// An empty optional means nothing arrived in time, a count of 0 (with max above 0) means the peer
// closed its end, and an error means the channel failed.
std::expected<std::optional<std::size_t>, std::string> IpcStream::read_some(char* buf, std::size_t max,
                                                                            std::chrono::milliseconds wait) {
  if (fd_ < 0) return std::unexpected(std::string("channel closed"));
  pollfd p{fd_, POLLIN, 0};
  // poll takes a negative timeout as "wait forever", so a negative wait becomes a plain check.
  int ms = static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, wait.count()));
  for (;;) {
    int r = ::poll(&p, 1, ms);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return std::unexpected(socket_errno_text(errno));
    if (r == 0) return std::optional<std::size_t>{};
    break;
  }
  for (;;) {
    ssize_t n = ::recv(fd_, buf, max, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return std::optional<std::size_t>{};
    if (n < 0) return std::unexpected(socket_errno_text(errno));
    return std::optional<std::size_t>{static_cast<std::size_t>(n)};
  }
}

// Tries the runtime folder first, then TMPDIR, then /tmp, and takes the first that is private. As
// a side effect the chosen folder is created.
std::expected<std::string, std::string> ipc_endpoint_path(std::string_view name) {
  std::string base;
  if (const char* rt = std::getenv("XDG_RUNTIME_DIR"); rt && rt[0] == '/') {
    std::string dir = std::string(rt) + "/calyvane";
    // The 1 counts the slash: a 23-byte folder and a 12-byte name need 36 bytes. The length is
    // tested first, so a folder too long to use is not created.
    if (dir.size() + 1 + name.size() <= kSunPathMax && private_folder(dir)) base = dir;
  }
  if (base.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    std::string root = (tmp && tmp[0] == '/') ? tmp : "/tmp";
    std::string dir = root + "/calyvane-" + std::to_string(::getuid());
    if (dir.size() + 1 + name.size() > kSunPathMax || !private_folder(dir)) {
      dir = "/tmp/calyvane-" + std::to_string(::getuid());
      if (!private_folder(dir)) return std::unexpected("no private folder for the control socket: " + dir);
    }
    base = dir;
  }
  std::string path = base + "/" + std::string(name);
  // The /tmp fallback was not measured above, so a long name is caught here.
  if (path.size() > kSunPathMax) return std::unexpected("control socket path too long: " + path);
  return path;
}

std::expected<IpcStream, IpcConnectError> connect_ipc_endpoint(const std::string& path) {
  if (path.size() > kSunPathMax) return std::unexpected(IpcConnectError{IpcConnectFailure::Other, "path too long"});
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return std::unexpected(IpcConnectError{IpcConnectFailure::Other, socket_errno_text(errno)});
  // The stream owns the descriptor from here on, so the error returns below close it.
  IpcStream stream(fd);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The address was zeroed and the length checked above, so a NUL still follows the copied path.
  std::memcpy(addr.sun_path, path.data(), path.size());
  for (;;) {
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) return stream;
    int err = errno;
    if (err == EINTR) continue;
    // Either there is no socket file, or one is left over with nobody listening; both mean no
    // server is there.
    if (err == ENOENT || err == ECONNREFUSED) return std::unexpected(IpcConnectError{IpcConnectFailure::NotFound, socket_errno_text(err)});
    // For a non-blocking Unix socket, EAGAIN means the listener's queue of pending connections is
    // full.
    if (err == EAGAIN) return std::unexpected(IpcConnectError{IpcConnectFailure::Busy, socket_errno_text(err)});
    return std::unexpected(IpcConnectError{IpcConnectFailure::Other, socket_errno_text(err)});
  }
}

// Unlinks sockets only: a regular file, a folder or a symbolic link at this path stays.
void remove_ipc_endpoint(const std::string& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(path.c_str());
}

// Tells only that the socket file is there; a server that died can leave one behind, and
// connecting is what shows the difference.
bool ipc_endpoint_exists(const std::string& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

}  // namespace calyvane::platform
