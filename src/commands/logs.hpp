#pragma once
// The bodies of the log commands of the settings page's log viewer. Each
// takes its arguments and the logging state and answers JSON; the command
// table decodes the arguments and routes the calls.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "core/json_read.hpp"
#include "logging/log_filter_handle.hpp"
#include "logging/log_manager.hpp"

namespace calyvane {

// The viewer's filter; every field is optional.
struct LogFilter {
  std::optional<std::string> level;   // minimum level
  std::optional<std::string> module;  // equal ignoring ASCII case
  std::optional<std::string> search;  // in the message, else in the module
  std::optional<std::uint64_t> limit;  // the last N matches
};

}  // namespace calyvane

// The record reader of the `filter` argument: an object with the four keys
// (each absent or null; other keys ignored) or an array of the four values
// in order. A value of the wrong type fails.
template <>
struct calyvane::json_read::Reader<calyvane::LogFilter> {
  static ReadResult<LogFilter> read(const nlohmann::json& v);
};

namespace calyvane {

// The whole `filter` argument: absent or null means no filtering.
Result<std::optional<LogFilter>> decode_log_filter(const nlohmann::json& arg);

Result<nlohmann::json> logs_get(const LogManager& manager, const std::optional<LogFilter>& filter);
Result<nlohmann::json> logs_clear(LogManager& manager);
Result<nlohmann::json> logs_get_modules(const LogManager& manager);
Result<nlohmann::json> logs_get_stats(LogManager& manager);
Result<nlohmann::json> logs_get_levels();
Result<nlohmann::json> logs_get_level(const LogManager& manager);
Result<nlohmann::json> logs_set_level(LogManager& manager, LogFilterHandle& handle, std::string_view level);

using FolderOpener = std::function<Result<void>(std::string_view path)>;
// Shows the logs folder in the file browser (the system's by default).
Result<nlohmann::json> logs_open_folder(const LogManager& manager, const FolderOpener& open = {});

}  // namespace calyvane
