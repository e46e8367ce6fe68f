/*
 * Runs yt-dlp as a child process and sorts the outcome into output text, a parsed JSON document or
 * a coded error. The exit status decides: on success the decoded standard output is returned,
 * otherwise the error output is split into lines and matched against known phrases. The JSON
 * variant builds on the plain run and adds only the parsing, so both share the same time limit,
 * stop and failure handling.
 */
#include "services/ytdlp/ytdlp_runner.hpp"

#include <array>
#include <string_view>

#include "core/text_case.hpp"
#include "logging/log.hpp"
#include "platform/process.hpp"
#include "services/ytdlp/ytdlp_text.hpp"

namespace calyvane {

namespace {

constexpr std::string_view kYtdlpRunnerLog = "YTDLP";

bool output_has(std::string_view hay, std::string_view needle) { return hay.find(needle) != std::string_view::npos; }

}  // namespace

AppError classify_ytdlp_error(const std::vector<std::string>& stderr_lines) {
  // Views a string inside stderr_lines and stays empty when no line matches, since a matching line
  // has at least the marker in it.
  std::string_view line;
  for (const auto& l : stderr_lines) {
    if (output_has(l, "ERROR") || output_has(l, "error:")) {
      line = l;
      break;
    }
  }
  // The phrases below are compared with this lowercased copy, so they must be written in lower
  // case themselves.
  const std::string e = lowercase_ascii(line);
  auto has = [&](std::string_view s) { return output_has(e, s); };

  // The first match wins, so the order of these tests matters: "Sign in to confirm your age" gives
  // E_YT_LOGIN_REQUIRED and never reaches the age test.
  if (has("sign in to confirm") || has("not a bot")) return AppError::coded("E_YT_LOGIN_REQUIRED", "");
  if (has("private video") || has("video is private")) return AppError::coded("E_YT_PRIVATE", "");
  // Must come before the unavailable test: "Video unavailable in your country" satisfies both, and
  // here it is classed as a region block.
  if ((has("in your country") && has("available")) || (has("geo") && has("restrict"))) {
    return AppError::coded("E_YT_GEO_BLOCKED", "");
  }
  if (has("video unavailable") || has("no longer available") || has("has been removed")) {
    return AppError::coded("E_YT_UNAVAILABLE", "");
  }
  if (has("age-restricted") || (has("age") && has("restrict"))) return AppError::coded("E_YT_AGE_RESTRICTED", "");
  if (has("requested format") || has("format is not available")) return AppError::coded("E_YT_FORMAT_UNAVAILABLE", "");
  if (has("urlopen error") || has("getaddrinfo") || has("timed out") || has("unable to download webpage")) {
    return AppError::coded("E_YT_NETWORK", "");
  }
  // An unrecognised line is passed on in its original case, not the lowercased copy.
  if (!line.empty()) return error_from_message(line);
  return AppError::coded("E_YTDLP_FAILED", "");
}

void log_ytdlp_stderr(const std::vector<std::string>& stderr_lines) {
  constexpr std::size_t kShown = 50;
  log::error(kYtdlpRunnerLog, "");
  log::errorf(kYtdlpRunnerLog, "📝 Full stderr output ({} lines):", stderr_lines.size());
  for (std::size_t i = 0; i < stderr_lines.size() && i < kShown; ++i) log::errorf(kYtdlpRunnerLog, "   {}", stderr_lines[i]);
  // With 60 lines, 50 are shown and 10 are reported as cut; exactly 50 lines give no such note.
  if (stderr_lines.size() > kShown) {
    log::errorf(kYtdlpRunnerLog, "   ... ({} more lines truncated)", stderr_lines.size() - kShown);
  }
}

Result<std::string> run_ytdlp(const YtdlpCommand& command, std::chrono::nanoseconds limit, std::stop_token stop) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
  auto run = platform::run_process(platform::ProcessSpec{command.program, command.args, {}, {}},
                                   platform::RunOptions{.time_limit = limit, .stop = std::move(stop)});
  if (!run) {
    // Tested first and without logging, since a requested stop is not a fault of yt-dlp.
    if (run.error().kind == platform::ProcessFailure::Stopped) return fail_coded(kYtdlpCancelledCode, "");
    if (run.error().kind == platform::ProcessFailure::TimedOut) {
      log::errorf(kYtdlpRunnerLog, "❌ Timeout: yt-dlp did not respond within {} seconds", seconds);
      return fail_coded("E_YTDLP_TIMEOUT", fmt::format("{}s", seconds));
    }
    log::errorf(kYtdlpRunnerLog, "❌ Failed to spawn yt-dlp: {}", run.error().message);
    return fail_coded("E_YTDLP_SPAWN", run.error().message);
  }
  // Cut output is only warned about; the exit status still decides. A JSON document cut short then
  // surfaces as E_JSON_PARSE in run_ytdlp_json.
  if (run->out_truncated || run->err_truncated) {
    log::warn(kYtdlpRunnerLog, "yt-dlp output exceeded the capture limit and was cut",
              {{"stdoutCut", run->out_truncated}, {"stderrCut", run->err_truncated}});
  }
  if (!run->status.success()) {
    std::string err = decode_utf8_lossy(run->err);
    log::error(kYtdlpRunnerLog, "❌ yt-dlp process failed");
    log::errorf(kYtdlpRunnerLog, "📄 stderr: {}", err);
    return std::unexpected(classify_ytdlp_error(split_output_lines(err)));
  }
  log::info(kYtdlpRunnerLog, "✅ yt-dlp process completed successfully");
  // Replacing invalid bytes also matters to run_ytdlp_json, because the parser rejects strings
  // that are not valid UTF-8.
  return decode_utf8_lossy(run->out);
}

Result<nlohmann::json> run_ytdlp_json(const YtdlpCommand& command, std::chrono::nanoseconds limit,
                                      std::stop_token stop) {
  CALYVANE_TRY(std::string out, run_ytdlp(command, limit, std::move(stop)));
  log::debug(kYtdlpRunnerLog, "🔍 Parsing JSON response...");
  // The parser reports errors by throwing, while callers expect a Result. Empty output or anything
  // but white space after the first document counts as an error too.
  try {
    return nlohmann::json::parse(out);
  } catch (const nlohmann::json::exception& e) {
    log::errorf(kYtdlpRunnerLog, "❌ JSON parsing failed: {}", e.what());
    return fail_coded("E_JSON_PARSE", e.what());
  }
}

}  // namespace calyvane
