#pragma once
// Runs a prepared yt-dlp command under a time limit and turns every way of
// failing into an error the front end can translate; above all the error
// classes of yt-dlp's own messages (sign-in wall, private, region block...).
#include <chrono>
#include <stop_token>
#include <string_view>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "services/ytdlp/ytdlp_command.hpp"

namespace calyvane {

// Standard output on exit code 0. Failures: E_YTDLP_TIMEOUT (the limit's
// whole seconds and "s"), E_YTDLP_SPAWN, or the class of the error output.
// Both outputs are read together and capped, and nothing of the run's
// process group outlives it.
//
// A stop request abandons the run: the whole group is ended at once, like a
// time-out, but nothing is logged and the answer (E_YTDLP_CANCELLED) is for
// nobody in particular, since whoever stopped it no longer waits for it.
Result<std::string> run_ytdlp(const YtdlpCommand& command, std::chrono::nanoseconds limit,
                              std::stop_token stop = {});

// run_ytdlp, then the output as one JSON document (E_JSON_PARSE otherwise).
Result<nlohmann::json> run_ytdlp_json(const YtdlpCommand& command, std::chrono::nanoseconds limit,
                                      std::stop_token stop = {});

// The answer of a run given up through its stop token.
inline constexpr std::string_view kYtdlpCancelledCode = "E_YTDLP_CANCELLED";

// The error class of yt-dlp's standard error lines: the first line holding
// "ERROR" or "error:" decides.
AppError classify_ytdlp_error(const std::vector<std::string>& stderr_lines);

// The error dump: a header with the count, then at most 50 lines.
void log_ytdlp_stderr(const std::vector<std::string>& stderr_lines);

}  // namespace calyvane
