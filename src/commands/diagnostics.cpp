/*
 * Collects machine facts, settings and log tails, builds one ZIP in memory and writes it in a
 * single step. diagnostics_inputs_for fills in the paths and facts, the caller may complete them,
 * and build_diagnostics_bundle turns them into entries. Settings and logs are optional, so an
 * unreadable one is left out, while a ZIP or write error fails the whole call. Text taken from
 * settings and logs goes through the scrub functions before it becomes part of an entry.
 */
#include "commands/diagnostics.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

#include <fmt/format.h>

#include "manifest/app_manifest.hpp"
#include "commands/diagnostics_scrub.hpp"
#include "core/calendar_time.hpp"
#include "core/utf8.hpp"
#include "core/text_case.hpp"
#include "core/zip_writer.hpp"
#include "logging/daily_file.hpp"
#include "logging/log.hpp"
#include "logging/log_entry.hpp"
#include "platform/display_info.hpp"
#include "platform/files.hpp"
#include "platform/known_folders.hpp"
#include "platform/data_dirs.hpp"

namespace calyvane {

namespace fs = std::filesystem;

// A const at namespace scope is private to its source file by default; the extern declaration in
// the header is what makes this one visible elsewhere, so that include must stay.
const std::string_view kDiagnosticsReadme =
    "Диагностический архив Calyvane.\n"
    "Внутри: последние файлы логов приложения, лог хоста обоев, настройки,\n"
    "конфигурация мониторов и версии приложения / WebView2 / видеокарты.\n"
    "\n"
    "Пароли, токены, ключи API и cookie вырезаны автоматически и заменены\n"
    "на [scrubbed] — ни в настройках, ни в логах их здесь нет.\n";

namespace {

// By default dump() throws on a string that is not valid UTF-8. With this handler the bad bytes
// become replacement characters and the bundle is still built.
constexpr auto kReplaceInvalidUtf8 = nlohmann::json::error_handler_t::replace;

// The platform the program was built for, as the bundle reports it.
#if defined(_WIN32)
constexpr std::string_view kOsFamily = "windows";
#elif defined(__APPLE__)
constexpr std::string_view kOsFamily = "macos";
#else
constexpr std::string_view kOsFamily = "linux";
#endif
#if defined(__x86_64__) || defined(_M_X64)
constexpr std::string_view kArch = "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
constexpr std::string_view kArch = "aarch64";
#else
constexpr std::string_view kArch = "unknown";
#endif

nlohmann::json rect_json(const ScreenRect& r) { return {{"x", r.x}, {"y", r.y}, {"w", r.w}, {"h", r.h}}; }

std::string indented(const nlohmann::json& j) { return j.dump(2, ' ', false, kReplaceInvalidUtf8); }

// Gives no text when the path is unset, the file cannot be read or the JSON does not parse. Broken
// settings are left out rather than copied raw, because the scrub by member name needs a parsed
// document.
std::optional<std::string> settings_text(const DiagnosticsInputs& in) {
  if (!in.settings_file) return std::nullopt;
  auto text = platform::read_whole_file(*in.settings_file);
  if (!text) return std::nullopt;
  nlohmann::json value = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  scrub_json_secrets(value);
  return scrub_text(indented(value));
}

// The newest three daily files: by path, descending, so the newest date
// comes first and a day's ".1" copy before that day's current file.
std::vector<fs::path> newest_app_logs(const fs::path& logs_dir) {
  std::vector<fs::path> found;
  std::error_code ec;
  fs::directory_iterator it(logs_dir, ec);
  // A missing or unreadable logs folder gives an empty list, so the bundle is built without daily
  // logs.
  if (ec) return found;
  for (const auto& entry : it) {
    if (is_app_log_file(entry.path().filename().native())) found.push_back(entry.path());
  }
  // Whole paths can be compared because the files share one folder, which leaves the file name to
  // decide the order.
  std::sort(found.begin(), found.end(), [](const fs::path& a, const fs::path& b) { return a.native() > b.native(); });
  if (found.size() > 3) found.resize(3);
  return found;
}

}  // namespace

// Leaves gpu empty and clock at the system clock; a caller can set both, and webview2, before
// building the bundle.
DiagnosticsInputs diagnostics_inputs_for(const fs::path& logs_dir) {
  DiagnosticsInputs in;
  in.logs_dir = logs_dir;
  in.downloads_dir = platform::known_folder(platform::KnownFolder::Downloads);
  if (auto settings = settings_file_path()) in.settings_file = *settings;
  in.host_log = logs_dir / "wallpaper-host.log";
  const auto& manifest = manifest::app_manifest();
  in.app_name = manifest.product_name;
  in.app_version = manifest.version;
  // Nothing here can ask the web view runtime for its version; a caller
  // that can replaces this.
  in.webview2 = "unavailable: the web view runtime cannot be queried for its version";
  const auto monitors = platform::display_monitors();
  for (const auto& m : monitors) in.monitors.push_back({m.x, m.y, m.w, m.h});
  const auto box = platform::display_bounds(monitors);
  in.virtual_screen = {box.x, box.y, box.w, box.h};
  return in;
}

// Ids are padded to four hex digits, so 26 prints as 0x001a. The division drops the remainder:
// 8589934592 bytes give 8192 MB, and 1500000 bytes give 1 MB.
std::string format_gpu_adapter(std::string_view description, std::uint32_t vendor_id, std::uint32_t device_id,
                               std::uint64_t dedicated_bytes) {
  return fmt::format("{} (vendor 0x{:04x}, device 0x{:04x}, {} MB dedicated)", description, vendor_id, device_id,
                     dedicated_bytes / 1'048'576);
}

std::optional<std::string> read_file_tail(const fs::path& path) {
  auto bytes = platform::read_whole_file(path);
  if (!bytes) return std::nullopt;
  std::string_view view(*bytes);
  // Cuts from the front, so a 3 MiB file loses its first 1 MiB, and the first line kept may be a
  // partial one. The UTF-8 repair comes after the cut because the cut itself can split a
  // character.
  if (view.size() > kDiagnosticsTailBytes) view.remove_prefix(view.size() - kDiagnosticsTailBytes);
  return utf8::make_lossy(view);
}

// Walks backwards a line at a time, with end on the newline that closes the current line. For
// "SCENE a\nfoo\n" it looks at the empty text after the last newline, then "foo", then "SCENE a",
// and returns that.
std::optional<std::string> last_scene_line(std::string_view host_log) {
  std::size_t end = host_log.size();
  while (true) {
    // When the text starts with a newline, end reaches 0 and end - 1 would wrap round to the
    // largest value, which makes rfind search from the back again and the loop never finish.
    const std::size_t nl = end == 0 ? std::string_view::npos : host_log.rfind('\n', end - 1);
    const std::size_t start = nl == std::string_view::npos ? 0 : nl + 1;
    std::string_view line = host_log.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.find("SCENE ") != std::string_view::npos) return scrub_text(trim_unicode(line));
    if (nl == std::string_view::npos) return std::nullopt;
    end = nl;
  }
}

// host_log is the tail already read by the caller, so a scene line older than that tail is not
// found.
nlohmann::json diagnostics_environment(const DiagnosticsInputs& in, const std::optional<std::string>& host_log) {
  const auto now = in.clock->now();
  nlohmann::json env = nlohmann::json::object();
  env["generatedAt"] = format_rfc3339(now, in.clock->utc_offset(now));
  env["app"] = {{"name", in.app_name}, {"version", in.app_version}};
  env["webview2"] = in.webview2;
  env["os"] = {{"family", kOsFamily}, {"arch", kArch}};
  // Set even when no adapter is known, so readers of the file get an empty array and not a missing
  // member.
  env["gpu"] = nlohmann::json::array();
  for (const auto& g : in.gpu) env["gpu"].push_back(g);
  nlohmann::json rects = nlohmann::json::array();
  for (const auto& r : in.monitors) rects.push_back(rect_json(r));
  env["monitors"] = {{"virtualScreen", rect_json(in.virtual_screen)}, {"rects", rects}};
  // Stays null when there is no host log or no matching line, so the member is present in either
  // case.
  env["lastSceneLine"] = nullptr;
  if (host_log) {
    if (auto line = last_scene_line(*host_log)) env["lastSceneLine"] = *line;
  }
  return env;
}

// The offset shifts the time to local before it is split into fields. Zero padding, as in 090502
// for 9:05:02, makes names sort in time order.
std::string diagnostics_file_name(std::chrono::system_clock::time_point now, std::chrono::seconds utc_offset) {
  const CalendarTime c = calendar_time(now, utc_offset);
  return fmt::format("calyvane-diagnostics-{:04}{:02}{:02}-{:02}{:02}{:02}.zip", c.year, c.month, c.day, c.hour,
                     c.minute, c.second);
}

Result<fs::path> build_diagnostics_bundle(const DiagnosticsInputs& in) {
  // Read once and used for both lastSceneLine and the log entry, so the two describe the same text
  // even if the host keeps writing.
  const std::optional<std::string> host_log = read_file_tail(in.host_log);
  const nlohmann::json env = diagnostics_environment(in, host_log);
  const std::optional<std::string> settings = settings_text(in);

  const auto now = in.clock->now();
  const fs::path target =
      in.downloads_dir.value_or(in.logs_dir) / diagnostics_file_name(now, in.clock->utc_offset(now));
  // One stamp for all entries, taken from the same reading as the file name.
  const std::time_t stamp = std::chrono::system_clock::to_time_t(now);

  CALYVANE_TRY(ZipWriter zip, ZipWriter::create());
  CALYVANE_TRY_VOID(zip.add("README.txt", kDiagnosticsReadme, stamp));
  CALYVANE_TRY_VOID(zip.add("environment.json", indented(env), stamp));
  if (settings) CALYVANE_TRY_VOID(zip.add("settings.json", *settings, stamp));
  if (host_log) CALYVANE_TRY_VOID(zip.add("logs/wallpaper-host.log", scrub_log_text(*host_log), stamp));
  for (const auto& file : newest_app_logs(in.logs_dir)) {
    const auto tail = read_file_tail(file);
    // A daily file that vanished or cannot be read after the listing is skipped, and the others
    // are still added.
    if (!tail) continue;
    const std::string name = file.filename().native();
    // A file name that is not valid UTF-8 is stored as "app.log" to keep entry names readable.
    CALYVANE_TRY_VOID(zip.add("logs/" + (utf8::is_valid(name) ? name : std::string("app.log")), scrub_log_text(*tail), stamp));
  }
  // Closes the archive and yields its bytes, so entries have to be added before this point.
  CALYVANE_TRY(std::string bytes, zip.finish());

  // The folder may not exist yet (a fresh account without a Downloads
  // folder); a failure here shows up as the write's error below.
  std::error_code mk;
  fs::create_directories(target.parent_path(), mk);
  // Written beside the target and renamed over it: a second archive within
  // the same second replaces the first whole.
  if (auto written = platform::write_file_atomically(target, bytes); !written) {
    return fail(AppError::from_io(written.error().code));
  }
  log::info("LOGS", fmt::format("diagnostics bundle written to {}", target.string()));
  return target;
}

Result<nlohmann::json> diagnostics_bundle(const DiagnosticsInputs& in) {
  CALYVANE_TRY(fs::path path, build_diagnostics_bundle(in));
  // A path may hold bytes that are not UTF-8, which a JSON string cannot carry; those are
  // replaced, and the text may then differ from the name on disk.
  return utf8::make_lossy(path.native());
}

}  // namespace calyvane
