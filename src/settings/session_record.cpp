/*
 * Converts the session record to and from JSON and marks a clean end in it. Marking is a
 * read-modify-write of the whole record: it opens the settings store, reads the stored record,
 * changes two members and sets it again under its key. When opening or saving fails, the reason is
 * both logged and returned.
 */
#include "settings/session_record.hpp"

#include <array>
#include <chrono>

#include "logging/log.hpp"
#include "settings/store_helpers.hpp"

namespace calyvane {

void to_json(nlohmann::json& j, const SessionInfo& s) {
  j = nlohmann::json{{"cleanShutdown", s.cleanShutdown},
                     {"previousCleanShutdown", s.previousCleanShutdown},
                     {"lastStartTime", s.lastStartTime},
                     {"lastShutdownTime", s.lastShutdownTime}};
}

namespace json_read {
// Each name must match the one to_json writes, or a saved record would not read back. The fields
// are bound to `s`, which is returned only after the read succeeds.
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

std::uint64_t unix_time_ms() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
  // A clock set before 1970 counts below zero, which the unsigned cast would turn into a huge
  // time.
  return ms.count() < 0 ? 0 : static_cast<std::uint64_t>(ms.count());
}

Result<void> mark_clean_shutdown(std::uint64_t now_ms) {
  // These lines are the record of a clean end that the log viewer and the
  // diagnostics show; a stop from the terminal must leave them too.
  constexpr std::string_view kTarget = "APP";
  log::info(kTarget, "SESSION: mark_clean_shutdown() called");
  auto store = open_settings_store();
  if (!store) {
    const std::string text = "Failed to open store: " + store.error().text();
    log::info(kTarget, "SESSION: " + text);
    return fail_message(text);
  }
  auto current = read_session_info();
  // A record that cannot be read is replaced by the default one, so its error stops here.
  SessionInfo s = current ? *current : SessionInfo{};
  log::infof(kTarget, "SESSION: before update: clean_shutdown={}, previous={}", s.cleanShutdown,
             s.previousCleanShutdown);
  // The other two members go back as read: (false, true, 5000, 0) marked at 9000 becomes (true,
  // true, 5000, 9000).
  s.cleanShutdown = true;
  s.lastShutdownTime = now_ms;
  nlohmann::json j;
  to_json(j, s);
  log::info(kTarget, "SESSION: calling store.save()...");
  if (auto r = (*store)->set(kSessionKey, std::move(j)); !r) {
    const std::string text = "Failed to save store: " + r.error().text();
    log::info(kTarget, "SESSION: " + text);
    return fail_message(text);
  }
  log::info(kTarget, "SESSION: mark_clean_shutdown() SUCCESS - clean_shutdown=true saved");
  return {};
}

}  // namespace calyvane
