#pragma once
// The client end of a local control channel that another program serves: a
// named pipe on Windows, a Unix domain socket here. The player speaks its
// JSON lines over it.
//
// Endpoints live in a folder only this user can enter: $XDG_RUNTIME_DIR/calyvane
// when that is usable, else a 0700 folder under the temporary folder. Paths
// stay within the socket path limit.
#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace calyvane::platform {

enum class IpcConnectFailure {
  NotFound,  // nobody serves the endpoint yet (no socket, or nobody listening)
  Busy,      // the server cannot take a client right now
  Other,
};

struct IpcConnectError {
  IpcConnectFailure kind = IpcConnectFailure::Other;
  std::string message;
};

struct IpcWriteError {
  std::string message;
  std::size_t written = 0;  // how much of the data went out before the failure
  bool timed_out = false;   // the peer stopped reading and the time ran out
};

class IpcStream {
 public:
  IpcStream() = default;
  explicit IpcStream(int fd) : fd_(fd) {}
  IpcStream(IpcStream&& o) noexcept;
  IpcStream& operator=(IpcStream&& o) noexcept;
  IpcStream(const IpcStream&) = delete;
  IpcStream& operator=(const IpcStream&) = delete;
  ~IpcStream();

  bool is_open() const { return fd_ >= 0; }
  void close();

  // Writes all of `data` within `limit`, never waiting in the kernel: a peer
  // that stops reading fills the socket, and the write then gives up when
  // the time is out (a closed peer is an error, never a signal).
  std::expected<void, IpcWriteError> write_all(std::string_view data, std::chrono::milliseconds limit);
  // Waits up to `wait` for data and reads at most `max` bytes into `buf`.
  // 0 bytes: the peer closed the channel. No value: nothing came in time.
  std::expected<std::optional<std::size_t>, std::string> read_some(char* buf, std::size_t max,
                                                                    std::chrono::milliseconds wait);

 private:
  int fd_ = -1;
};

// The full endpoint path for `name` in the private folder (created when
// missing); an error when no private folder can be made.
std::expected<std::string, std::string> ipc_endpoint_path(std::string_view name);

// Connects to the endpoint at `path`. The stream never blocks: writes and
// reads wait only as long as they are told.
std::expected<IpcStream, IpcConnectError> connect_ipc_endpoint(const std::string& path);

// Removes an endpoint a server left behind (nothing when there is none).
void remove_ipc_endpoint(const std::string& path);
bool ipc_endpoint_exists(const std::string& path);

}  // namespace calyvane::platform
