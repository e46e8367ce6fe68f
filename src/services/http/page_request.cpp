/*
 * Takes a page fetch from sending the request to validated text, in free functions that share no
 * state. A GET goes out through get_with_retry, and a failure there becomes a SourceError in
 * map_request_error. A response of any status counts as success at that stage, so
 * check_http_status has to judge it before read_body_text turns the body into a string. The size
 * cap is set on the request and applied again when the body is read.
 */
#include "services/http/page_request.hpp"

#include <condition_variable>
#include <mutex>
#include <thread>

#include <fmt/format.h>

namespace calyvane::http {

// Nothing notifies the local condition variable and the predicate stays false, so the wait ends
// when the time runs out or the token is stopped. A token stopped beforehand makes it return at
// once.
void wait_interruptibly(std::chrono::milliseconds d, std::stop_token stop) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  cv.wait_for(lock, stop, d, [] { return false; });
}

HttpResult<Response> get_with_retry(const HttpClient& client, std::string_view url, std::uint32_t attempts,
                                    std::stop_token stop, const RetryWait& wait) {
  // Without this floor, zero attempts would skip the loop and return a default HttpError with no
  // text.
  const std::uint32_t n = attempts == 0 ? 1 : attempts;
  HttpError last;
  for (std::uint32_t k = 1; k <= n; ++k) {
    // Built afresh for each attempt because send consumes the request by move.
    Request request;
    request.url = std::string(url);
    request.max_body_bytes = MAX_TEXT_BODY_BYTES;
    request.stop = stop;
    auto response = client.send(std::move(request));
    if (response) return response;
    last = std::move(response.error());
    // The second test catches a stop that surfaced as another kind of failure, such as a connect
    // error. Either way the loop ends without a further wait.
    if (last.kind == HttpError::Kind::Cancelled || stop.stop_requested()) break;
    // With three attempts the waits are 250 ms and 500 ms, and the last failure returns without
    // delay.
    if (k < n) wait(std::chrono::milliseconds(250) * k, stop);
  }
  return std::unexpected(std::move(last));
}

// The text of a timeout is dropped, and cause is not carried over for any kind, so whatever a user
// should read must be in text.
SourceError map_request_error(const HttpError& error) {
  if (error.is_timeout()) return SourceError::timeout();
  if (error.is_connect()) return SourceError::http("Connection failed: " + error.text);
  return SourceError::http(error.text);
}

// The views point at string literals and stay valid for the whole run. Unlisted codes such as 306
// reach the default and give an empty view.
std::string_view canonical_reason(std::uint16_t s) {
  switch (s) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Content Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Content";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return {};
  }
}

// Redirect and informational codes fail here too: 304 gives "HTTP 304: Not Modified", and 599
// gives "HTTP 599: Unknown".
std::expected<void, SourceError> check_http_status(std::uint16_t status) {
  if (status >= 200 && status <= 299) return {};
  std::string_view reason = canonical_reason(status);
  if (reason.empty()) reason = "Unknown";
  return std::unexpected(SourceError::http(fmt::format("HTTP {}: {}", status, reason)));
}

// The offset returned is that of the sequence's lead byte, even when a later byte is the bad one:
// the bytes 61 E2 82 give 1, where the cut-off sequence starts.
std::optional<std::size_t> first_invalid_utf8(std::string_view s) {
  const auto* b = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = b[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    unsigned char lo = 0x80, hi = 0xBF;  // the allowed range of the second byte
    // C0 and C1 are left out because they could only begin overlong forms of ASCII. A stray
    // continuation byte (80 to BF) also falls through to the final else.
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;  // no overlong forms
      if (c == 0xED) hi = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      // A second byte below 0x90 would encode a value under U+10000, which fits in three bytes.
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
      return i;
    }
    // Must come before the reads below, which would otherwise run past the end on a truncated
    // sequence.
    if (i + len > n) return i;
    if (b[i + 1] < lo || b[i + 1] > hi) return i;
    // The narrowed range applies to the second byte alone; later bytes may be anything from 80 to
    // BF.
    for (std::size_t k = 2; k < len; ++k)
      if (b[i + k] < 0x80 || b[i + k] > 0xBF) return i;
    i += len;
  }
  return std::nullopt;
}

std::expected<std::string, SourceError> read_body_text(Response response) {
  auto body = read_body(response, MAX_TEXT_BODY_BYTES);
  if (!body) return std::unexpected(SourceError::http(body.error().text));
  if (auto bad = first_invalid_utf8(*body))
    return std::unexpected(SourceError::http(fmt::format("invalid UTF-8 sequence at byte {}", *bad)));
  // The explicit move is needed because *body is an lvalue, and returning it plainly would copy
  // the whole page.
  return std::move(*body);
}

}  // namespace calyvane::http
