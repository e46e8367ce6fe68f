#pragma once
// The request steps every catalog source shares for its HTML pages: send
// with retries, translate a failed request, judge the status, read the body
// as text under a cap. Failures come back as SourceError.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

#include "services/http/client.hpp"
#include "core/source_error.hpp"

namespace calyvane::http {

// The largest page body read, counted after content decoding.
inline constexpr std::uint64_t MAX_TEXT_BODY_BYTES = 33554432;

// Waits between attempts; replaceable so tests can record the waits.
using RetryWait = std::function<void(std::chrono::milliseconds, std::stop_token)>;
// Sleeps, waking early when a stop is requested.
void wait_interruptibly(std::chrono::milliseconds d, std::stop_token stop);

// One GET with up to `attempts` tries (0 counts as 1); a response of any
// status ends it at once. After failed attempt k (when another follows) it
// waits 250 ms x k. Returns the last failure when all fail.
HttpResult<Response> get_with_retry(const HttpClient& client, std::string_view url, std::uint32_t attempts,
                                    std::stop_token stop = {}, const RetryWait& wait = wait_interruptibly);

// Timeout for time-outs; Http "Connection failed: {text}" when no
// connection came about; Http with the failure's text otherwise.
SourceError map_request_error(const HttpError& error);

// Passes 2xx; anything else is Http "HTTP {code}: {reason}" ("Unknown"
// when the code has no canonical reason phrase).
std::expected<void, SourceError> check_http_status(std::uint16_t status);

// The canonical reason phrase of a status code, or empty.
std::string_view canonical_reason(std::uint16_t status);

// The body as UTF-8 text, at most MAX_TEXT_BODY_BYTES.
std::expected<std::string, SourceError> read_body_text(Response response);

// Nothing when the bytes are valid UTF-8, else the offset of the first
// invalid sequence.
std::optional<std::size_t> first_invalid_utf8(std::string_view bytes);

}  // namespace calyvane::http
