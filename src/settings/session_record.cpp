#include "startup/session_record.hpp"

#include <array>

#include "settings/store_helpers.hpp"

namespace calyvane {

void to_json(nlohmann::json& j, const SessionInfo& s) {
  j = nlohmann::json{{"cleanShutdown", s.cleanShutdown},
                     {"previousCleanShutdown", s.previousCleanShutdown},
                     {"lastStartTime", s.lastStartTime},
                     {"lastShutdownTime", s.lastShutdownTime}};
}

namespace json_read {
ReadResult<SessionInfo> Reader<SessionInfo>::read(const nlohmann::json& v) {
  SessionInfo s;
  const std::array fields = {field("cleanShutdown", s.cleanShutdown),
                             field("previousCleanShutdown", s.previousCleanShutdown),
                             field("lastStartTime", s.lastStartTime), field("lastShutdownTime", s.lastShutdownTime)};
  if (auto r = read_record(v, "SessionInfo", fields); !r) return std::unexpected(std::move(r).error());
  return s;
}
}  // namespace json_read

Result<SessionInfo> read_session_info() { return store_get_or_default<SessionInfo>(kSessionKey, SessionInfo{}); }

}  // namespace calyvane
