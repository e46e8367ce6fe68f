#pragma once
// The record of one player process, the inputs of a launch, and the
// process-wide id of the player started last.
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/deadline_mutex.hpp"
#include "platform/ipc_endpoint.hpp"
#include "platform/process.hpp"
#include "platform/win_types.hpp"

namespace calyvane::mpv {

inline constexpr std::string_view kLogTarget = "MPV";

// The connected control channel of one player: the socket, the bytes read
// and not yet consumed, the last request id, and the rest of a line whose
// write ran out of time (sent first next time, so the player never sees a
// torn line). The record and whoever is talking on the channel right now
// share it, so that no exchange needs the player state's lock; `mu` is held
// for one exchange at a time and waited for only up to that exchange's
// deadline.
struct MpvChannel {
  explicit MpvChannel(platform::IpcStream s) : stream(std::move(s)) {}
  bool is_open() const { return stream.is_open(); }

  DeadlineMutex mu;
  platform::IpcStream stream;
  std::string read_buffer;
  std::string unsent;
  std::uint64_t next_request_id = 0;
};

// The player's last complaints: the lines of its console output that are
// logged as problems, the latest few, for the message of a launch the
// player did not survive. Filled from the output reader thread.
class MpvLastWords {
 public:
  static constexpr std::size_t kKept = 6;
  void add(std::string_view line);
  std::vector<std::string> lines() const;

 private:
  mutable std::mutex mu_;
  std::deque<std::string> lines_;
};

// One player process. Owned through a unique_ptr by the player state or by
// a launch in flight; never shared. Discarding it releases it.
//
// There is no job object here: the process runner already ends the child's
// whole process group with its handle and with the application.
struct MpvProcess {
  MpvProcess() = default;
  MpvProcess(const MpvProcess&) = delete;
  MpvProcess& operator=(const MpvProcess&) = delete;
  ~MpvProcess();

  std::optional<platform::ChildProcess> child;
  std::shared_ptr<MpvChannel> pipe;
  std::string pipe_name;  // the control endpoint handed to the player
  std::shared_ptr<MpvLastWords> last_words = std::make_shared<MpvLastWords>();
  std::vector<std::string> headers;
  std::optional<std::string> source;
  std::optional<std::string> referer;
  std::optional<std::string> audio_url;
  std::uint32_t pid = 0;
  bool muted = false;
  bool loop_enabled = true;
  bool paused = false;
  std::uint8_t volume = 50;
};

struct MpvLaunchRequest {
  std::optional<win::Hwnd> embed_target;
  std::string source;
  std::vector<std::string> headers;
  std::optional<std::string> referer;
  std::optional<std::string> audio_url;
};

// The id of the installed player (0: none); the crash handler reads it to end
// the player with the application.
std::uint32_t current_mpv_pid();
// Sets it and answers the previous value.
std::uint32_t exchange_current_mpv_pid(std::uint32_t pid);
// Records the id of a player whose record was just installed. A launch that
// loses to a newer one never publishes its player's id, so stopping that
// orphan cannot wipe the id of the player that won. `displaced` is the id of
// the player the install replaced (0: none); any other id still recorded was
// never cleared, which is logged.
void publish_installed_mpv_pid(std::uint32_t pid, std::uint32_t displaced = 0);
// Clears it only while it still holds `pid`, so a stale clear never wipes a
// newer player's id.
void clear_current_mpv_pid(std::uint32_t pid);

// "exit status: N" or "signal: N".
std::string describe_exit(const platform::ExitStatus& status);

}  // namespace calyvane::mpv
