#pragma once
// The session record under the store key `session`: how the previous run
// ended. The default (clean, clean, 0, 0) reads as a clean previous run, so
// a first start is never taken for a crash.
#include <cstdint>

#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "core/json_read.hpp"

namespace calyvane {

inline constexpr std::string_view kSessionKey = "session";

struct SessionInfo {
  bool cleanShutdown = true;
  bool previousCleanShutdown = true;
  std::uint64_t lastStartTime = 0;     // ms since the Unix epoch
  std::uint64_t lastShutdownTime = 0;  // ms since the Unix epoch

  bool operator==(const SessionInfo&) const = default;
};

// Exactly the four members, times as integers.
void to_json(nlohmann::json& j, const SessionInfo& s);

// Milliseconds since the Unix epoch.
std::uint64_t unix_time_ms();

// Records a clean end: `cleanShutdown` true, `lastShutdownTime` now.
Result<void> mark_clean_shutdown(std::uint64_t now_ms = unix_time_ms());

// The stored `session` value, or the default record when absent;
// "[E_STORE_PARSE] session: <message>" for a malformed value.
Result<SessionInfo> read_session_info();

namespace json_read {
template <>
struct Reader<SessionInfo> {
  static ReadResult<SessionInfo> read(const nlohmann::json& v);
};
}  // namespace json_read

}  // namespace calyvane
