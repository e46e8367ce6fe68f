#pragma once
// The guarded HTTP client of outside requests (on libcurl).
//
// Every request hop resolves its host itself, keeps only the addresses the
// address policy admits, and hands exactly those to curl; the address curl
// really connects to is checked again when the socket is opened and once
// the connection stands. Redirects are followed here, not by curl: each hop
// passes the redirect rule and the same resolution. Only http and https.
//
// A client is a shared handle: copies use the same cookie store and (for
// clients that keep idle connections) the same connections, from any
// number of threads. Requests block the calling thread; run them on a
// blocking worker.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "services/http/address_policy.hpp"
#include "services/http/http_error.hpp"
#include "services/http/redirect_policy.hpp"
#include "services/http/resolver.hpp"

namespace calyvane::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

// The User-Agent of every outside request.
inline constexpr std::string_view user_agent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/143.0.0.0 "
    "Safari/537.36";

// The most decoded body a transfer without a cap holds ahead of its reader;
// more within one network read ends the transfer with TooLarge. A request
// whose reader takes larger bodies at once sets max_body_bytes.
inline constexpr std::uint64_t kMaxBufferedBody = std::uint64_t{16} << 20;

using RedirectRule = std::function<std::expected<void, std::string>(const RedirectAttempt&)>;

struct ClientConfig {
  // Sent with every request unless the request sets the same header.
  Headers default_headers;
  // Content codings asked for and decoded; empty: none asked for. An
  // Accept-Encoding among the headers is sent in its place (and order).
  std::string accept_encoding = "gzip, deflate, br";
  // Zero: no limit.
  std::chrono::milliseconds overall_timeout{0};
  std::chrono::milliseconds connect_timeout{0};
  // False: every request opens a new connection.
  bool keep_idle_connections = true;
  // An idle kept connection older than this is not reused.
  std::chrono::seconds idle_connection_max_age{60};
  bool cookies = true;
  // The address guard: the policy (null: the process's policy) and the
  // resolver (null: the one the policy allows). `guard_connections` false
  // leaves resolution to curl (for clients whose hosts are fixed); the
  // redirect rule still applies.
  const AddressPolicy* policy = nullptr;
  std::shared_ptr<const Resolver> resolver;
  bool guard_connections = true;
  // Null: redirect_policy under the client's policy.
  RedirectRule redirect_rule;
  enum class Proxy { FromEnvironment, None };
  Proxy proxy = Proxy::FromEnvironment;
  // A PEM file of certificates trusted in place of curl's default bundle;
  // empty: the default. Tests name the one of their own https servers.
  std::string ca_file;
};

struct Request {
  std::string method = "GET";
  std::string url;
  // Replace the client's default header of the same name.
  Headers headers;
  std::string body;
  // Decoded body bytes above this end the transfer with TooLarge (the
  // guard against compression bombs; readers apply their own cap too).
  std::optional<std::uint64_t> max_body_bytes;
  // Checked while the request runs; a stop ends it with Cancelled.
  std::stop_token stop;
};

class Transfer;

// A response whose headers have arrived; the body is read with read_chunk.
// Dropping it ends the transfer.
class Response {
 public:
  Response(Response&&) noexcept;
  Response& operator=(Response&&) noexcept;
  ~Response();

  int status() const;
  const Headers& headers() const;
  // The first value of a header (name compared without case).
  std::optional<std::string> header(std::string_view name) const;
  // The URL that gave this response (after redirects).
  const std::string& url() const;
  // The exact body length, when the response states it: a Content-Length
  // on a body without content coding.
  std::optional<std::uint64_t> content_length() const;

  // The next piece of the decoded body, or nothing at its end.
  HttpResult<std::optional<std::string>> read_chunk();
  // As read_chunk, waiting at most `within` for the piece: when none came
  // in that time the answer is Stalled (the transfer itself goes on until
  // the response is dropped).
  HttpResult<std::optional<std::string>> read_chunk_within(std::chrono::milliseconds within);
  // Lowers the transfer's cap of decoded body bytes (see Request::max_body_bytes).
  void limit_body(std::uint64_t cap);

 private:
  friend class HttpClient;
  explicit Response(std::unique_ptr<Transfer> t);
  std::unique_ptr<Transfer> transfer_;
};

class HttpClient {
 public:
  // Builds a client; fails only when curl itself cannot be set up.
  static HttpResult<HttpClient> build(ClientConfig config);
  // A client whose every request fails with this error.
  static HttpClient failing(HttpError error);

  HttpResult<Response> send(Request request) const;
  HttpResult<Response> get(std::string url) const;

  struct Impl;

 private:
  explicit HttpClient(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<Impl> impl_;
};

// Reads the whole body under a cap: a stated length above the cap fails
// with "response body too large: {len} bytes (cap {cap})" before any byte
// is read; a body growing above it fails with "response body exceeds cap
// of {cap} bytes". Both are TooLarge.
HttpResult<std::string> read_body(Response& response, std::uint64_t cap);

// The settings of the two kinds of client. The policy, resolver and proxy
// fields are left at the product's choice; tests replace them.
ClientConfig scraping_client_config();
ClientConfig media_client_config(std::uint64_t overall_timeout_seconds);

// The scraping client: browser headers, 45 s per request, 8 s to connect,
// no idle connections, its own cookie store.
HttpResult<HttpClient> build_scraping_client();
// A media client: browser headers without Accept, the given overall limit,
// 8 s to connect, idle connections dropped after 60 s, its own cookies.
HttpResult<HttpClient> build_media_client(std::uint64_t overall_timeout_seconds);
// The scraping client, or, when it cannot be built, a client whose requests
// all fail: there is never a client without the guard.
HttpClient build_http_client();

}  // namespace calyvane::http
