// The records the command table reads out of command arguments, by the
// record's own tolerant JSON reading rules.
#include "app/command_table.hpp"
#include "core/json_read.hpp"
#include "commands/logs.hpp"
#include "settings/video_settings.hpp"

namespace calyvane::app {

namespace {

template <typename T>
std::expected<std::any, std::string> read_record_as_any(const nlohmann::json& v) {
  auto r = json_read::read<T>(v);
  if (!r) return std::unexpected(std::move(r).error());
  return std::any(std::move(*r));
}

}  // namespace

const RecordType kVideoSettingsRecord{"VideoSettings", read_record_as_any<VideoSettings>};
const RecordType kLastVideoInfoRecord{"LastVideoInfo", read_record_as_any<LastVideoInfo>};
const RecordType kLogFilterRecord{"LogFilter", read_record_as_any<LogFilter>};

}  // namespace calyvane::app
