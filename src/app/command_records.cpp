// The records the command table reads out of command arguments, by the
// record's own tolerant JSON reading rules.
#include "app/command_table.hpp"
#include "core/json_read.hpp"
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

}  // namespace calyvane::app

namespace calyvane::app {

namespace {

// Until the log commands are wired in, `logs_get` is unbuilt and its filter
// is only checked for being an object; the log commands' own decoder takes
// this reader's place when they join the table.
std::expected<std::any, std::string> read_log_filter_shape(const nlohmann::json& v) {
  if (!v.is_object()) return std::unexpected(json_read::invalid_type(v, "struct LogFilter"));
  return std::any(v);
}

}  // namespace

const RecordType kLogFilterRecord{"LogFilter", read_log_filter_shape};

}  // namespace calyvane::app
