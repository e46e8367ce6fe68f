#pragma once
// The only way ffmpeg reaches a stream: a relay on 127.0.0.1 that fetches
// every request with the guarded HTTP client.
//
// ffmpeg resolves names and follows redirects by itself, so an address the
// stream check approved could still send it to the local network (a 302 to
// a private address, a name that resolves differently the second time, a
// playlist naming other hosts). It is therefore given the stream URLs with
// the scheme "http" and an explicit port, this relay as its HTTP proxy, and
// no protocol but http over tcp: every request it makes, seeks and playlist
// entries included, arrives here. The relay serves only the origins
// admitted for this run (scheme, host and port of the stream URLs), fetches
// them over their own scheme with the guarded client, which resolves each
// hop itself, admits public addresses only and checks every redirect, and
// refuses everything else (403). A failed upstream request is answered with
// 502 and remembered, so the run can say what went wrong.
//
// One request per connection; the answer carries the upstream status,
// length, range and type, and the body as it comes. The relay serves only
// what the admitted public origins serve: nothing a local program could
// not fetch itself.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "services/http/client.hpp"

namespace calyvane {

class StreamRelay {
 public:
  // Listens on 127.0.0.1 on a free port, fetching through `client`.
  static Result<std::unique_ptr<StreamRelay>> start(http::HttpClient client);
  // Stops listening and ends every request in flight.
  ~StreamRelay();
  StreamRelay(const StreamRelay&) = delete;
  StreamRelay& operator=(const StreamRelay&) = delete;

  // Admits the origin of an http(s) URL and answers the address ffmpeg is
  // given for it: "http://", the host, ":" and the port (the scheme's
  // default when the URL has none), then the path and query unchanged.
  Result<std::string> admit(std::string_view url);
  // "http://127.0.0.1:<port>".
  std::string proxy_url() const;
  // What the first failed or refused request met, if one did.
  std::optional<std::string> first_failure() const;

  struct Impl;

 private:
  explicit StreamRelay(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The input options of one ffmpeg input read through the relay.
std::vector<std::string> relay_input_options(const StreamRelay& relay);
// Environment variables that would let ffmpeg bypass the relay's proxy.
std::vector<std::string> relay_cleared_environment();

// The guarded client the product's relays fetch with: the media client's
// settings, no overall limit, and no content coding asked for (ffmpeg reads
// byte ranges of the stream as it is).
http::ClientConfig stream_relay_client_config();

}  // namespace calyvane
