#include "services/ytdlp/ytdlp_runner.hpp"

#include <array>
#include <string_view>

#include "logging/log.hpp"
#include "platform/process.hpp"
#include "services/ytdlp/ytdlp_text.hpp"

namespace calyvane {

namespace {

constexpr std::string_view kTarget = "YTDLP";

bool contains(std::string_view hay, std::string_view needle) { return hay.find(needle) != std::string_view::npos; }

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

AppError classify_ytdlp_error(const std::vector<std::string>& stderr_lines) {
  std::string_view line;
  for (const auto& l : stderr_lines) {
    if (contains(l, "ERROR") || contains(l, "error:")) {
      line = l;
      break;
    }
  }
  const std::string e = ascii_lower(line);
  auto has = [&](std::string_view s) { return contains(e, s); };

  if (has("sign in to confirm") || has("not a bot")) return AppError::coded("E_YT_LOGIN_REQUIRED", "");
  if (has("private video") || has("video is private")) return AppError::coded("E_YT_PRIVATE", "");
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
  if (!line.empty()) return error_from_message(line);
  return AppError::coded("E_YTDLP_FAILED", "");
}

void log_ytdlp_stderr(const std::vector<std::string>& stderr_lines) {
  constexpr std::size_t kShown = 50;
  log::error(kTarget, "");
  log::errorf(kTarget, "📝 Full stderr output ({} lines):", stderr_lines.size());
  for (std::size_t i = 0; i < stderr_lines.size() && i < kShown; ++i) log::errorf(kTarget, "   {}", stderr_lines[i]);
  if (stderr_lines.size() > kShown) {
    log::errorf(kTarget, "   ... ({} more lines truncated)", stderr_lines.size() - kShown);
  }
}

Result<std::string> run_ytdlp(const YtdlpCommand& command, std::chrono::nanoseconds limit, std::stop_token stop) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
  auto run = platform::run_process(platform::ProcessSpec{command.program, command.args, {}, {}},
                                   platform::RunOptions{.time_limit = limit, .stop = std::move(stop)});
  if (!run) {
    if (run.error().kind == platform::ProcessFailure::Stopped) return fail_coded(kYtdlpCancelledCode, "");
    if (run.error().kind == platform::ProcessFailure::TimedOut) {
      log::errorf(kTarget, "❌ Timeout: yt-dlp did not respond within {} seconds", seconds);
      return fail_coded("E_YTDLP_TIMEOUT", fmt::format("{}s", seconds));
    }
    log::errorf(kTarget, "❌ Failed to spawn yt-dlp: {}", run.error().message);
    return fail_coded("E_YTDLP_SPAWN", run.error().message);
  }
  if (run->out_truncated || run->err_truncated) {
    log::warn(kTarget, "yt-dlp output exceeded the capture limit and was cut",
              {{"stdoutCut", run->out_truncated}, {"stderrCut", run->err_truncated}});
  }
  if (!run->status.success()) {
    std::string err = decode_utf8_lossy(run->err);
    log::error(kTarget, "❌ yt-dlp process failed");
    log::errorf(kTarget, "📄 stderr: {}", err);
    return std::unexpected(classify_ytdlp_error(split_output_lines(err)));
  }
  log::info(kTarget, "✅ yt-dlp process completed successfully");
  return decode_utf8_lossy(run->out);
}

Result<nlohmann::json> run_ytdlp_json(const YtdlpCommand& command, std::chrono::nanoseconds limit,
                                      std::stop_token stop) {
  CALYVANE_TRY(std::string out, run_ytdlp(command, limit, std::move(stop)));
  log::debug(kTarget, "🔍 Parsing JSON response...");
  try {
    return nlohmann::json::parse(out);
  } catch (const nlohmann::json::exception& e) {
    log::errorf(kTarget, "❌ JSON parsing failed: {}", e.what());
    return fail_coded("E_JSON_PARSE", e.what());
  }
}

}  // namespace calyvane
