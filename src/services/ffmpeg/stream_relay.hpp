#pragma once
// The only way ffmpeg reaches a stream: a relay on 127.0.0.1 that fetches
// every request with the guarded HTTP client.
//
// ffmpeg resolves names and follows redirects by itself, so an address the
// stream check approved could still send it to the local network (a 302 to
// a private address, a name that resolves differently the second time, a
// playlist naming other hosts). It is therefore given the stream URLs with
// the scheme "http" and an explicit port, this relay as its HTTP proxy, and
// no protocol but http over tcp (and crypto, which decrypts AES-128 HLS
// segments it reads over http): every request it makes, seeks, keys and
// playlist entries included, arrives here. The relay fetches each one with
// the guarded client, which resolves each hop itself, admits public
// addresses only and checks every redirect; so any http(s) target may be
// asked for (an HLS stream's variants, keys and segments often sit on
// another host). An origin reached over https is known to the relay by its
// "host:port" (admit, or an https entry of a playlist it served); every
// other one is fetched over http. Playlists are served with their https
// entries written in the relay's own form, since ffmpeg may speak nothing
// but http; so are the "//host/x" entries of a playlist fetched over https,
// which ffmpeg would otherwise resolve against the relay's http form. A
// failed upstream request is answered with 502 and remembered, and so is an
// upstream error status, so the run can say what went wrong (ffmpeg passes
// over an HLS part it cannot have and still ends cleanly).
//
// Only the run's own ffmpeg may use it: the relay has a secret of its own,
// which ffmpeg learns from its environment (the user's alone to read) as the
// credentials of its proxy, and sends as "Proxy-Authorization" after the
// relay's 407 (each new HTTP context of ffmpeg meets one; the 407 to a
// ranged request names the range asked, since ffmpeg gives up on an open at
// an offset whose answer names another). A request head must come within a
// few seconds and be plain CRLF-separated text; the only header passed on
// is a "Range" of the form "bytes=N-M". Heads are read without holding one
// of the relay's serving slots, so idle connections of other programs
// cannot keep ffmpeg out.
//
// One request per connection; the answer carries the upstream status,
// length, range and type, and the body as it comes.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "platform/process.hpp"
#include "services/http/client.hpp"

namespace calyvane {

class StreamRelay {
 public:
  // Listens on 127.0.0.1 on a free port, fetching through `client`. Origins
  // reached over https are fetched with the scheme `https_scheme`: "https",
  // except in tests, whose loopback servers speak plain http.
  static Result<std::unique_ptr<StreamRelay>> start(http::HttpClient client, std::string https_scheme = "https");
  // Stops listening and ends every request in flight.
  ~StreamRelay();
  StreamRelay(const StreamRelay&) = delete;
  StreamRelay& operator=(const StreamRelay&) = delete;

  // The address ffmpeg is given for an http(s) URL: "http://", the host,
  // ":" and the port (the scheme's default when the URL has none), then the
  // path and query unchanged. An https URL's origin is remembered as such.
  Result<std::string> admit(std::string_view url);
  // "http://relay:<secret>@127.0.0.1:<port>": the proxy ffmpeg is given
  // through its environment (never on its command line).
  std::string proxy_url() const;
  std::uint16_t port() const;
  // The "Proxy-Authorization" value the relay accepts.
  std::string authorization() const;
  // What the first failed or refused request met, if one did; else that
  // ffmpeg asked again without the secret instead of answering a challenge.
  std::optional<std::string> first_failure() const;

  struct Impl;

 private:
  explicit StreamRelay(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The input options of one ffmpeg input read through the relay.
std::vector<std::string> relay_input_options(const StreamRelay& relay);
// ffmpeg's environment for a run through the relay: the relay as its proxy
// (with the secret), every other proxy variable and no_proxy removed.
std::vector<platform::EnvOverride> relay_environment(const StreamRelay& relay);

// The guarded client the product's relays fetch with: the media client's
// settings, no overall limit, and no content coding asked for (ffmpeg reads
// byte ranges of the stream as it is).
http::ClientConfig stream_relay_client_config();

// A "Range" value the relay passes on: "bytes=N-M" with decimal N and M,
// either (not both) empty.
bool is_plain_byte_range(std::string_view value);

// A playlist body with each "https://host[:port]" written as
// "http://host:port" (the port made explicit); `on_https_origin` is told
// each "host:port" so rewritten. In a playlist fetched over https
// (`over_https`) a "//host[:port]" that begins a line or an attribute value
// (after "=" or a double quote) is https as well and is written the same way.
std::string rewrite_https_entries(std::string_view body, bool over_https,
                                  const std::function<void(const std::string&)>& on_https_origin);

}  // namespace calyvane
