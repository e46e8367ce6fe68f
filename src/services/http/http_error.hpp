#pragma once
// The failure of an HTTP request that produced no (usable) response.
#include <expected>
#include <string>

namespace calyvane::http {

struct HttpError {
  enum class Kind {
    Build,         // the client could not be built
    InvalidUrl,    // the URL does not parse or is not http(s)
    Connect,       // no connection: refused, unreachable, name lookup failed or refused, TLS handshake failed
    Timeout,       // a time limit ran out (connect or overall)
    Redirect,      // the redirect rule refused the next hop; `cause` holds its message
    TooLarge,      // the body is larger than the caller's cap
    Body,          // the body could not be read or decoded
    Cancelled,     // the caller gave up
    Stalled,       // no body byte came within the reader's wait (read_chunk_within)
    Other,
  };
  Kind kind = Kind::Other;
  // The display form.
  std::string text;
  // For Redirect: the rule's message ("Too many redirects", ...).
  std::string cause;

  bool is_timeout() const { return kind == Kind::Timeout; }
  bool is_connect() const { return kind == Kind::Connect; }
  bool is_redirect() const { return kind == Kind::Redirect; }
};

template <typename T>
using HttpResult = std::expected<T, HttpError>;

inline std::unexpected<HttpError> http_fail(HttpError::Kind kind, std::string text, std::string cause = {}) {
  return std::unexpected(HttpError{kind, std::move(text), std::move(cause)});
}

}  // namespace calyvane::http
