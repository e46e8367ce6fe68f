/*
 * Answers the log viewer from the entries `LogManager` holds in memory, and clears them together
 * with the log files. Readers pass a callback to `read_entries` that copies out what they need,
 * and build their JSON after it returns. The level in force depends on two settings, the log
 * filter and the manager's capture level: `logs_set_level` changes both, and `logs_get_level`
 * combines them.
 */
#include "commands/logs.hpp"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "core/utf8.hpp"
#include "core/text_case.hpp"
#include "logging/daily_file.hpp"
#include "logging/levels.hpp"
#include "platform/file_browser.hpp"

namespace calyvane {

namespace {

bool equals_ascii_nocase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && lowercase_ascii(a) == lowercase_ascii(b);
}

}  // namespace

// Null gives an empty optional and an empty object a filter with no field set; `logs_get` treats
// the two alike.
Result<std::optional<LogFilter>> decode_log_filter(const nlohmann::json& arg) {
  if (arg.is_null()) return std::nullopt;
  auto f = json_read::read<LogFilter>(arg);
  if (!f) return fail_message(f.error());
  return std::optional<LogFilter>(std::move(*f));
}

Result<nlohmann::json> logs_get(const LogManager& manager, const std::optional<LogFilter>& filter) {
  const LogFilter f = filter.value_or(LogFilter{});
  // Ranks rise with severity, so a minimum of "warn" keeps "warn" and "error".
  const std::optional<std::uint8_t> min_rank =
      f.level ? std::optional<std::uint8_t>(log_level_rank(*f.level)) : std::nullopt;
  const std::optional<std::string> search = f.search ? std::optional(lowercase_unicode(*f.search)) : std::nullopt;

  std::vector<LogEntry> matches = manager.read_entries([&](const std::deque<LogEntry>& ring) {
    std::vector<LogEntry> out;
    for (const auto& e : ring) {
      if (min_rank && log_level_rank(e.level) < *min_rank) continue;
      if (f.module && !equals_ascii_nocase(e.module, *f.module)) continue;
      // One hit in either the message or the module is enough, and an empty search text excludes
      // nothing.
      if (search && !search->empty() && lowercase_unicode(e.message).find(*search) == std::string::npos &&
          lowercase_unicode(e.module).find(*search) == std::string::npos)
        continue;
      out.push_back(e);
    }
    return out;
  });
  // The limit applies after the filters and drops from the front: with 10 matches and a limit of
  // 3, the first 7 go. A limit of 0 leaves none. The size test keeps the subtraction from reaching
  // before the beginning.
  if (f.limit && *f.limit < matches.size()) {
    matches.erase(matches.begin(), matches.end() - static_cast<std::ptrdiff_t>(*f.limit));
  }
  return entries_to_json(matches);
}

Result<nlohmann::json> logs_clear(LogManager& manager) {
  manager.clear_entries();
  std::error_code ec;
  std::filesystem::directory_iterator it(manager.logs_dir(), ec);
  if (!ec) {
    for (const auto& entry : it) {
      const std::string name = utf8::make_lossy(entry.path().filename().native());
      std::string_view rest = name;
      // A rotated file is judged by its name without the suffix: "calyvane-x.log.1" is tested as
      // "calyvane-x.log". Files with other names stay in the folder.
      if (rest.ends_with(".1")) rest.remove_suffix(2);
      if (rest.size() >= 9 && rest.starts_with("calyvane-") && rest.ends_with(".log")) {
        // A file that cannot be removed is passed over, and the command still answers true.
        std::error_code rm;
        std::filesystem::remove(entry.path(), rm);
      }
    }
  }
  const auto path = current_log_file(manager);
  // Opening with "wb" creates the current file anew or cuts it to zero length, so clearing leaves
  // an empty file in place.
  if (std::FILE* f = std::fopen(path.c_str(), "wb")) std::fclose(f);
  return true;
}

// The set removes duplicates and gives the names in sorted order.
Result<nlohmann::json> logs_get_modules(const LogManager& manager) {
  const std::set<std::string> modules = manager.read_entries([](const std::deque<LogEntry>& ring) {
    std::set<std::string> out;
    for (const auto& e : ring) out.insert(e.module);
    return out;
  });
  nlohmann::json arr = nlohmann::json::array();
  for (const auto& m : modules) arr.push_back(utf8::make_lossy(m));
  return arr;
}

Result<nlohmann::json> logs_get_stats(LogManager& manager) {
  std::map<std::string, std::uint64_t> by_level;
  // Total and counts come from one pass over the same ring, so they add up. A level without
  // entries has no key.
  const std::size_t total = manager.read_entries([&](const std::deque<LogEntry>& ring) {
    for (const auto& e : ring) ++by_level[e.level];
    return ring.size();
  });
  std::error_code ec;
  std::uintmax_t size = std::filesystem::file_size(current_log_file(manager), ec);
  // After an error the returned size is meaningless, so a missing file counts as 0 bytes.
  if (ec) size = 0;
  nlohmann::json stats = nlohmann::json::object();
  stats["totalEntries"] = static_cast<std::uint64_t>(total);
  stats["byLevel"] = by_level;
  stats["fileSizeBytes"] = static_cast<std::uint64_t>(size);
  return stats;
}

Result<nlohmann::json> logs_get_levels() { return nlohmann::json::array({"debug", "info", "warn", "error"}); }

Result<nlohmann::json> logs_get_level(const LogManager& manager) {
  // An entry is recorded only when the filter lets it through and it reaches
  // the capture level, so the level in force is the stricter of the two. The
  // capture level alone says "debug" from the start while the filter (info by
  // default) drops every debug event: the popup then offered debug as already
  // chosen, and picking it did nothing.
  const int most_verbose = log::current_max_level();
  // A negative value has no `Level` to cast to, so rank 3 is used directly.
  const std::uint8_t filter_rank =
      most_verbose < 0 ? std::uint8_t{3} : level_rank(static_cast<log::Level>(most_verbose));
  return std::string(log_rank_name(std::max(manager.capture_level(), filter_rank)));
}

Result<nlohmann::json> logs_set_level(LogManager& manager, LogFilterHandle& handle, std::string_view level) {
  const std::string resolved = resolve_log_level(level);
  // The filter goes first because its reload can fail; returning here leaves the capture level
  // unchanged, so the two settings do not drift apart.
  if (auto reloaded = handle.reload(build_log_filter(resolved)); !reloaded) {
    return fail_message("Failed to reload log filter: " + reloaded.error().text());
  }
  manager.set_capture_level(log_level_rank(resolved));
  log::info("LOGS", fmt::format("Log level changed to: {}", resolved));
  return resolved;
}

Result<nlohmann::json> logs_open_folder(const LogManager& manager, const FolderOpener& open) {
  const std::string path = utf8::make_lossy(manager.logs_dir().native());
  auto opened = open ? open(path) : platform::open_in_explorer(path);
  if (!opened) return fail(opened.error());
  return true;
}

}  // namespace calyvane

calyvane::json_read::ReadResult<calyvane::LogFilter> calyvane::json_read::Reader<calyvane::LogFilter>::read(
    const nlohmann::json& v) {
  LogFilter f;
  // The order matters for the array form, which is read by position: ["warn", null, null, 50]
  // means level "warn" and limit 50.
  const Field fields[] = {field("level", f.level), field("module", f.module), field("search", f.search),
                          field("limit", f.limit)};
  if (auto r = read_record(v, "LogFilter", fields); !r) return std::unexpected(std::move(r).error());
  return f;
}
