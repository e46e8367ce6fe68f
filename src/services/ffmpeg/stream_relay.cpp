#include "services/ffmpeg/stream_relay.hpp"

#include <algorithm>
#include <cctype>
#include <atomic>
#include <chrono>
#include <list>
#include <map>
#include <set>
#include <mutex>
#include <stop_token>
#include <thread>

#include <asio.hpp>
#include <fmt/format.h>

#include "core/media_server.hpp"
#include "core/text_case.hpp"
#include "logging/log.hpp"
#include "services/ffmpeg/ffmpeg_run.hpp"
#include "services/http/page_request.hpp"
#include "services/http/url.hpp"

namespace calyvane {

namespace {

using asio::ip::tcp;
using RelayClock = std::chrono::steady_clock;

// A request head larger than this is not one ffmpeg sends.
constexpr std::size_t kRelayMaxHead = 16 * 1024;
// ffmpeg writes its whole head at once, right after connecting.
constexpr auto kRelayHeadWait = std::chrono::seconds(3);
// Connections whose head is still awaited; past this the oldest is dropped.
constexpr std::size_t kRelayMaxPendingHeads = 64;
// A body that brings nothing for this long, or a reader that takes nothing
// for this long, ends the answer; ffmpeg's own stall limit is the same.
constexpr auto kRelaySilence = std::chrono::seconds(kFfmpegStallSecs);
// How often a waiting body read looks whether the relay is stopping.
constexpr auto kRelayPoll = std::chrono::milliseconds(250);
// Requests served at once (ffmpeg keeps one or two per input open).
constexpr std::size_t kRelayMaxConnections = 8;
// A playlist larger than this is not one.
constexpr std::uint64_t kRelayMaxPlaylist = 4u << 20;
constexpr std::string_view kRelayUser = "relay";
// Requests refused for want of the secret that are kept track of, and how
// much of a target is kept to tell them apart.
constexpr std::size_t kRelayMaxChallenges = 256;
constexpr std::size_t kRelayChallengeTarget = 512;

// The canonical phrase of a status (the one table the HTTP client keeps).
std::string_view relay_reason(int status) {
  const auto phrase = http::canonical_reason(static_cast<std::uint16_t>(status));
  return phrase.empty() ? std::string_view("Status") : phrase;
}

std::string relay_answer(int status, std::string_view extra_headers = {}) {
  const std::string_view body = relay_reason(status);
  return fmt::format("HTTP/1.1 {} {}\r\n{}Content-Type: text/plain\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
                     status, body, extra_headers, body.size(), body);
}

std::string base64(std::string_view in) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    const auto n = (std::uint32_t(std::uint8_t(in[i])) << 16) | (std::uint32_t(std::uint8_t(in[i + 1])) << 8) |
                   std::uint8_t(in[i + 2]);
    for (int shift : {18, 12, 6, 0}) out += kAlphabet[(n >> shift) & 63];
  }
  if (i < in.size()) {
    std::uint32_t n = std::uint32_t(std::uint8_t(in[i])) << 16;
    if (i + 1 < in.size()) n |= std::uint32_t(std::uint8_t(in[i + 1])) << 8;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += i + 1 < in.size() ? kAlphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// Compares without stopping at the first difference.
bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// "host:port" of an authority, lower-cased, with `default_port` when it
// names none.
std::string relay_origin_key(std::string_view authority, std::string_view default_port) {
  std::string key = lowercase_ascii(authority);
  const auto bracket = key.rfind(']');
  const auto colon = key.rfind(':');
  const bool has_port = colon != std::string::npos && (bracket == std::string::npos || colon > bracket);
  if (!has_port) key += fmt::format(":{}", default_port);
  return key;
}

// The path and query of a URL text after its authority ("/" when empty).
std::string relay_path_and_query(std::string_view url) {
  const auto scheme_end = url.find("://");
  std::string_view rest = scheme_end == std::string_view::npos ? url : url.substr(scheme_end + 3);
  const auto authority_end = rest.find_first_of("/?#");
  rest = authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);
  if (const auto fragment = rest.find('#'); fragment != std::string_view::npos) rest = rest.substr(0, fragment);
  if (rest.empty() || rest.front() != '/') return "/" + std::string(rest);
  return std::string(rest);
}

std::string_view relay_trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A request head as the relay reads it.
struct RelayHead {
  std::string method;
  std::string target;
  std::optional<std::string> range;
  std::optional<std::string> authorization;
};

// The head (up to and with its blank line) split into the request line and
// headers; none when it is not plain CRLF-separated text: a bare CR or LF,
// any other control character, a folded or nameless header line, or a
// second Range or Proxy-Authorization.
std::optional<RelayHead> parse_relay_head(std::string_view head) {
  for (std::size_t i = 0; i < head.size(); ++i) {
    const auto c = static_cast<unsigned char>(head[i]);
    if (c == '\r') {
      if (i + 1 >= head.size() || head[i + 1] != '\n') return std::nullopt;
    } else if (c == '\n') {
      if (i == 0 || head[i - 1] != '\r') return std::nullopt;
    } else if (c < 0x20 || c == 0x7f) {
      return std::nullopt;
    }
  }
  if (!head.ends_with("\r\n\r\n")) return std::nullopt;
  head.remove_suffix(4);
  std::vector<std::string_view> lines;
  for (std::size_t pos = 0;;) {
    const auto end = head.find("\r\n", pos);
    lines.push_back(head.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos));
    if (end == std::string_view::npos) break;
    pos = end + 2;
  }
  const std::string_view line = lines.front();
  const auto first = line.find(' ');
  const auto last = line.rfind(' ');
  if (first == std::string_view::npos || first == 0 || first == last || !line.substr(last + 1).starts_with("HTTP/1."))
    return std::nullopt;
  RelayHead out;
  out.method = std::string(line.substr(0, first));
  out.target = std::string(line.substr(first + 1, last - first - 1));
  if (out.target.empty() || out.target.find(' ') != std::string::npos) return std::nullopt;
  for (std::size_t k = 1; k < lines.size(); ++k) {
    const std::string_view h = lines[k];
    const auto colon = h.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    const std::string_view name = h.substr(0, colon);
    if (name.find_first_of(" \t") != std::string_view::npos) return std::nullopt;
    const std::string value(relay_trim(h.substr(colon + 1)));
    const std::string lower = lowercase_ascii(name);
    std::optional<std::string>* slot = lower == "range"                 ? &out.range
                                       : lower == "proxy-authorization" ? &out.authorization
                                                                        : nullptr;
    if (!slot) continue;
    if (slot->has_value()) return std::nullopt;
    *slot = value;
  }
  return out;
}

// The answer to a request without the run's secret. ffmpeg opening a
// stream at an offset (each range of a single-file HLS rendition is opened
// so) takes an answer whose Content-Range does not begin at that offset for
// a failed open, and never answers the challenge; the challenge to a
// ranged request therefore names the range asked.
std::string relay_challenge(const std::optional<std::string>& range) {
  std::string headers = "Proxy-Authenticate: Basic realm=\"stream relay\"\r\n";
  if (range && is_plain_byte_range(*range) && !range->starts_with("bytes=-"))
    headers += fmt::format("Content-Range: bytes {}/*\r\n", std::string_view(*range).substr(6));
  return relay_answer(407, headers);
}

bool is_playlist_path(std::string_view path) {
  path = path.substr(0, path.find('?'));
  const std::string lower = lowercase_ascii(path);
  return lower.ends_with(".m3u8") || lower.ends_with(".m3u");
}

}  // namespace

bool is_plain_byte_range(std::string_view value) {
  if (!value.starts_with("bytes=")) return false;
  value.remove_prefix(6);
  const auto dash = value.find('-');
  if (dash == std::string_view::npos) return false;
  const std::string_view from = value.substr(0, dash);
  const std::string_view to = value.substr(dash + 1);
  if (from.empty() && to.empty()) return false;
  const auto digits = [](std::string_view d) {
    return d.size() <= 19 && std::all_of(d.begin(), d.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  return digits(from) && digits(to);
}

std::string rewrite_https_entries(std::string_view body, bool over_https,
                                  const std::function<void(const std::string&)>& on_https_origin) {
  constexpr std::string_view kHttps = "https://";
  std::string out;
  out.reserve(body.size());
  std::size_t i = 0;
  while (i < body.size()) {
    const bool https = i + kHttps.size() <= body.size() && lowercase_ascii(body.substr(i, kHttps.size())) == kHttps;
    // "//host/x" as an entry line or an attribute value: ffmpeg resolves it
    // against the playlist's address, which is the relay's http form.
    const bool scheme_relative = over_https && !https && body.substr(i).starts_with("//") &&
                                 (i == 0 || std::string_view("\n\"").find(body[i - 1]) != std::string_view::npos);
    if (!https && !scheme_relative) {
      out += body[i++];
      continue;
    }
    const std::size_t start = i + (https ? kHttps.size() : 2);
    std::size_t end = start;
    while (end < body.size() && std::string_view("/?#\"', \t\r\n<>").find(body[end]) == std::string_view::npos) ++end;
    const std::string_view authority = body.substr(start, end - start);
    if (authority.empty() || authority.find('@') != std::string_view::npos) {
      out.append(body.substr(i, end - i));  // left as it is: ffmpeg refuses it
      i = end;
      continue;
    }
    const std::string key = relay_origin_key(authority, "443");
    on_https_origin(key);
    out += "http://";
    out += key;
    i = end;
  }
  return out;
}

// Named rather than file-local: members of the relay's Impl hold these.
namespace stream_relay_detail {

// A connection whose request head is being read, on the listener's thread.
struct PendingHead {
  tcp::socket socket;
  asio::steady_timer timer;
  asio::streambuf buffer{kRelayMaxHead};
  explicit PendingHead(tcp::socket s) : socket(std::move(s)), timer(socket.get_executor()) {}
  void close() {
    std::error_code ignored;
    timer.cancel();
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
  }
};

// One request from ffmpeg, served on a thread of its own with an I/O
// context of its own, so every socket wait has a deadline.
struct RelayConnection {
  asio::io_context io;
  tcp::socket socket{io};
  std::atomic<bool> done{false};
  std::thread thread;

  // Runs the pending operation until it completes or `limit` passes (then
  // the socket is closed and the operation ends aborted).
  void run_for(std::chrono::steady_clock::duration limit) {
    io.restart();
    io.run_for(limit);
    if (!io.stopped()) {
      std::error_code ignored;
      socket.close(ignored);
      io.restart();
      io.run();
    }
  }

  bool write(std::string_view bytes) {
    std::error_code result = asio::error::timed_out;
    asio::async_write(socket, asio::buffer(bytes.data(), bytes.size()),
                      [&result](const std::error_code& ec, std::size_t) { result = ec; });
    run_for(kRelaySilence);
    return !result;
  }

  void close() {
    std::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
  }
};

}  // namespace stream_relay_detail

using stream_relay_detail::PendingHead;
using stream_relay_detail::RelayConnection;

struct StreamRelay::Impl {
  http::HttpClient client;
  std::string https_scheme;
  std::string secret;
  std::string authorization;  // "Basic " + base64("relay:" + secret)
  std::stop_source stop;
  mutable std::mutex mu;
  std::set<std::string> https_origins;  // "host:port"
  std::optional<std::string> failure;
  // Requests refused for want of the secret, by target and range: how
  // often, and whether the secret came for one of them afterwards.
  struct Challenge {
    unsigned refused = 0;
    bool answered = false;
  };
  std::map<std::string, Challenge> challenges;
  std::list<std::shared_ptr<RelayConnection>> connections;

  asio::io_context accept_io;
  tcp::acceptor acceptor{accept_io};
  // Only the listener's thread touches these.
  std::list<std::shared_ptr<PendingHead>> pending;
  std::set<std::shared_ptr<PendingHead>> answering;
  unsigned short port = 0;
  std::thread accept_thread;

  Impl(http::HttpClient c, std::string scheme) : client(std::move(c)), https_scheme(std::move(scheme)) {}

  void remember_failure(std::string text) {
    log::warnf(kFfmpegTarget, "🛡️  Stream relay: {}", text);
    std::lock_guard lock(mu);
    if (!failure) failure = std::move(text);
  }

  void note_challenge(const RelayHead& head, bool with_secret) {
    std::string key = head.target.substr(0, kRelayChallengeTarget) + '\n' + head.range.value_or("");
    std::lock_guard lock(mu);
    auto it = challenges.find(key);
    if (it == challenges.end()) {
      if (with_secret || challenges.size() >= kRelayMaxChallenges) return;
      it = challenges.emplace(std::move(key), Challenge{}).first;
    }
    if (with_secret) {
      it->second.answered = true;
    } else {
      ++it->second.refused;
    }
  }

  void add_https_origin(const std::string& key) {
    std::lock_guard lock(mu);
    https_origins.insert(key);
  }

  struct Upstream {
    std::string url;
    bool https = false;
  };

  // The upstream URL of a proxy request target ("http://host[:port]/...").
  std::optional<Upstream> upstream_for(std::string_view target) {
    constexpr std::string_view kScheme = "http://";
    if (target.size() < kScheme.size() || lowercase_ascii(target.substr(0, kScheme.size())) != kScheme) return {};
    std::string_view rest = target.substr(kScheme.size());
    const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    if (authority.empty() || authority.find('@') != std::string_view::npos) return {};
    const std::string key = relay_origin_key(authority, "80");
    bool https = false;
    {
      std::lock_guard lock(mu);
      https = https_origins.contains(key);
    }
    const std::string_view scheme = https ? std::string_view(https_scheme) : std::string_view("http");
    return Upstream{fmt::format("{}://{}{}", scheme, key, relay_path_and_query(target)), https};
  }

  void accept() {
    acceptor.async_accept([this](const std::error_code& ec, tcp::socket socket) {
      if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
      if (!ec) read_head(std::move(socket));
      accept();
    });
  }

  void forget_pending(const std::shared_ptr<PendingHead>& p) {
    pending.remove(p);
  }

  // Answers on the listener's thread without waiting for the reader.
  void answer_and_close(const std::shared_ptr<PendingHead>& p, std::string bytes) {
    auto text = std::make_shared<std::string>(std::move(bytes));
    answering.insert(p);
    p->timer.expires_after(kRelayHeadWait);
    p->timer.async_wait([p](const std::error_code& ec) {
      if (!ec) p->close();
    });
    asio::async_write(p->socket, asio::buffer(*text), [this, p, text](const std::error_code&, std::size_t) {
      p->close();
      answering.erase(p);
    });
  }

  void read_head(tcp::socket socket) {
    if (pending.size() >= kRelayMaxPendingHeads) {
      pending.front()->close();
      pending.pop_front();
    }
    auto p = std::make_shared<PendingHead>(std::move(socket));
    pending.push_back(p);
    p->timer.expires_after(kRelayHeadWait);
    p->timer.async_wait([this, p](const std::error_code& ec) {
      if (ec) return;
      p->close();
      forget_pending(p);
    });
    asio::async_read_until(p->socket, p->buffer, "\r\n\r\n", [this, p](const std::error_code& ec, std::size_t n) {
      p->timer.cancel();
      forget_pending(p);
      if (ec) {
        if (ec == asio::error::not_found) return answer_and_close(p, relay_answer(400));
        return p->close();
      }
      const auto data = p->buffer.data();
      const std::string text(asio::buffers_begin(data), asio::buffers_begin(data) + static_cast<std::ptrdiff_t>(n));
      auto head = parse_relay_head(text);
      if (!head) {
        log::warn(kFfmpegTarget, "🛡️  Stream relay: refused a request head that is not plain text");
        return answer_and_close(p, relay_answer(400));
      }
      if (!head->authorization || !same_secret(*head->authorization, authorization)) {
        note_challenge(*head, false);
        return answer_and_close(p, relay_challenge(head->range));
      }
      note_challenge(*head, true);
      if (head->method != "GET") return answer_and_close(p, relay_answer(405));
      if (head->range && !is_plain_byte_range(*head->range)) {
        remember_failure("refused a request with a malformed Range");
        return answer_and_close(p, relay_answer(400));
      }
      serve_in_slot(p, std::move(*head));
    });
  }

  void serve_in_slot(const std::shared_ptr<PendingHead>& p, RelayHead head) {
    std::unique_lock lock(mu);
    for (auto it = connections.begin(); it != connections.end();) {
      if ((*it)->done) {
        if ((*it)->thread.joinable()) (*it)->thread.join();
        it = connections.erase(it);
      } else {
        ++it;
      }
    }
    if (connections.size() >= kRelayMaxConnections || stop.stop_requested()) {
      lock.unlock();
      return answer_and_close(p, relay_answer(503));
    }
    auto conn = std::make_shared<RelayConnection>();
    std::error_code ec;
    const auto protocol = p->socket.local_endpoint(ec).protocol();
    if (!ec) {
      const auto fd = p->socket.release(ec);
      if (!ec) conn->socket.assign(protocol, fd, ec);
    }
    if (ec) {
      p->close();
      return;
    }
    connections.push_back(conn);
    conn->thread = std::thread([this, conn, head = std::move(head)] {
      try {
        serve(*conn, head);
      } catch (const std::exception& e) {
        log::errorf(kFfmpegTarget, "Stream relay connection failed: {}", e.what());
      } catch (...) {
        log::error(kFfmpegTarget, "Stream relay connection failed");
      }
      conn->close();
      conn->done = true;
    });
  }

  void refuse(RelayConnection& conn, int status) { (void)conn.write(relay_answer(status)); }

  void serve(RelayConnection& conn, const RelayHead& head) {
    auto upstream = upstream_for(head.target);
    if (!upstream) {
      remember_failure(fmt::format("refused a request that names no http origin: {}", head.target.substr(0, 200)));
      return refuse(conn, 400);
    }
    // A playlist is fetched whole, since its entries are rewritten.
    const bool playlist_path = is_playlist_path(relay_path_and_query(head.target));
    http::Request request;
    request.url = upstream->url;
    request.stop = stop.get_token();
    const bool whole = !head.range || *head.range == "bytes=0-";
    if (head.range && !playlist_path) request.headers.emplace_back("Range", *head.range);
    auto response = client.send(std::move(request));
    if (!response) {
      if (response.error().kind != http::HttpError::Kind::Cancelled)
        remember_failure(fmt::format("stream request failed: {}", response.error().text));
      return refuse(conn, 502);
    }

    const auto type = response->header("Content-Type");
    const bool playlist_type = type && lowercase_ascii(*type).find("mpegurl") != std::string::npos;
    const int status = response->status();
    // ffmpeg passes over an HLS part it cannot have and ends cleanly; the
    // answer is then the reason the clip falls short. A range past the end
    // is an answer at the end of a stream, not a failure.
    if (status >= 400 && status != 416)
      remember_failure(fmt::format("stream request answered {} {}", status, relay_reason(status)));
    if ((playlist_path && status == 200) || (playlist_type && whole && (status == 200 || status == 206))) {
      return serve_playlist(conn, *response, upstream->https);
    }

    std::string out = fmt::format("HTTP/1.1 {} {}\r\n", status, relay_reason(status));
    if (auto length = response->content_length()) out += fmt::format("Content-Length: {}\r\n", *length);
    for (std::string_view name : {"Content-Type", "Content-Range", "Accept-Ranges"}) {
      if (auto value = response->header(name)) out += fmt::format("{}: {}\r\n", name, *value);
    }
    out += "Connection: close\r\n\r\n";
    if (!conn.write(out)) return;

    auto last_byte = RelayClock::now();
    while (!stop.stop_requested()) {
      auto chunk = response->read_chunk_within(kRelayPoll);
      if (!chunk) {
        if (chunk.error().kind == http::HttpError::Kind::Stalled && RelayClock::now() - last_byte < kRelaySilence) continue;
        if (chunk.error().kind != http::HttpError::Kind::Cancelled)
          remember_failure(fmt::format("stream body failed: {}", chunk.error().text));
        return;
      }
      if (!*chunk) return;
      last_byte = RelayClock::now();
      // ffmpeg closes a connection it no longer reads (a seek): the write
      // fails and the upstream transfer ends with the response.
      if (!conn.write(**chunk)) return;
    }
  }

  // The whole playlist, its https entries in the relay's form.
  void serve_playlist(RelayConnection& conn, http::Response& response, bool over_https) {
    auto body = http::read_body(response, kRelayMaxPlaylist);
    if (!body) {
      if (body.error().kind != http::HttpError::Kind::Cancelled)
        remember_failure(fmt::format("stream body failed: {}", body.error().text));
      return refuse(conn, 502);
    }
    const std::string rewritten =
        rewrite_https_entries(*body, over_https, [this](const std::string& key) { add_https_origin(key); });
    const auto type = response.header("Content-Type");
    (void)conn.write(fmt::format("HTTP/1.1 200 OK\r\nContent-Type: {}\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
                                 type.value_or("application/vnd.apple.mpegurl"), rewritten.size(), rewritten));
  }
};

Result<std::unique_ptr<StreamRelay>> StreamRelay::start(http::HttpClient client, std::string https_scheme) {
  auto impl = std::make_unique<Impl>(std::move(client), std::move(https_scheme));
  impl->secret = random_hex_token();
  if (impl->secret.empty()) return fail_coded("E_VIDEO_PROCESS", "stream relay could not make its secret");
  impl->authorization = "Basic " + base64(fmt::format("{}:{}", kRelayUser, impl->secret));
  std::error_code ec;
  const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), 0);
  impl->acceptor.open(endpoint.protocol(), ec);
  if (!ec) impl->acceptor.bind(endpoint, ec);
  if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (!ec) impl->port = impl->acceptor.local_endpoint(ec).port();
  if (ec) return fail_coded("E_VIDEO_PROCESS", fmt::format("stream relay could not listen: {}", ec.message()));
  impl->accept();
  Impl* raw = impl.get();
  impl->accept_thread = std::thread([raw] {
    try {
      raw->accept_io.run();
    } catch (...) {
      log::error(kFfmpegTarget, "Stream relay listener failed");
    }
  });
  return std::unique_ptr<StreamRelay>(new StreamRelay(std::move(impl)));
}

StreamRelay::StreamRelay(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

StreamRelay::~StreamRelay() {
  impl_->stop.request_stop();
  asio::post(impl_->accept_io, [raw = impl_.get()] {
    std::error_code ignored;
    raw->acceptor.close(ignored);
    // Their handlers then end at once, and with them the listener's run.
    for (auto& p : raw->pending) p->close();
    for (auto& p : raw->answering) p->close();
  });
  if (impl_->accept_thread.joinable()) impl_->accept_thread.join();
  std::list<std::shared_ptr<RelayConnection>> connections;
  {
    std::lock_guard lock(impl_->mu);
    connections.swap(impl_->connections);
  }
  for (auto& conn : connections) {
    // Ends a socket wait in progress (or the next one) at once.
    asio::post(conn->io, [c = conn.get()] { c->close(); });
  }
  for (auto& conn : connections) {
    if (conn->thread.joinable()) conn->thread.join();
  }
}

Result<std::string> StreamRelay::admit(std::string_view url) {
  auto parsed = http::parse_url(url);
  if (!parsed) return fail_message("Malformed stream URL: " + parsed.error());
  if (parsed->scheme() != "http" && parsed->scheme() != "https") return fail_message("Malformed stream URL: not http(s)");
  const std::string host = parsed->host_kind() == http::ParsedUrl::HostKind::Ipv6 ? "[" + parsed->host() + "]"
                                                                                  : parsed->host();
  const std::string key = lowercase_ascii(fmt::format("{}:{}", host, parsed->port()));
  if (parsed->scheme() == "https") impl_->add_https_origin(key);
  return fmt::format("http://{}{}", key, relay_path_and_query(parsed->text()));
}

std::string StreamRelay::proxy_url() const {
  return fmt::format("http://{}:{}@127.0.0.1:{}", kRelayUser, impl_->secret, impl_->port);
}

std::uint16_t StreamRelay::port() const { return impl_->port; }

std::string StreamRelay::authorization() const { return impl_->authorization; }

std::optional<std::string> StreamRelay::first_failure() const {
  std::lock_guard lock(impl_->mu);
  if (impl_->failure) return impl_->failure;
  // ffmpeg answers a challenge at once with the secret; a request asked
  // again without it is one whose challenge it did not take up.
  for (const auto& [key, challenge] : impl_->challenges) {
    if (challenge.refused >= 2 && !challenge.answered)
      return "ffmpeg did not answer the relay's proxy authentication challenge";
  }
  return std::nullopt;
}

// "crypto" decrypts an AES-128 HLS segment that it reads over http, so its
// bytes come through the relay like any other.
std::vector<std::string> relay_input_options(const StreamRelay&) { return {"-protocol_whitelist", "http,tcp,crypto"}; }

std::vector<platform::EnvOverride> relay_environment(const StreamRelay& relay) {
  std::vector<platform::EnvOverride> env;
  for (const char* name : {"no_proxy", "NO_PROXY", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
    env.push_back({name, std::nullopt});
  // ffmpeg reads "http_proxy" in every HTTP context it opens, playlists'
  // nested ones included; the environment of a process is not readable by
  // other users, its command line is.
  env.push_back({"http_proxy", relay.proxy_url()});
  return env;
}

http::ClientConfig stream_relay_client_config() {
  http::ClientConfig c = http::media_client_config(0);
  std::erase_if(c.default_headers, [](const auto& h) { return lowercase_ascii(h.first) == "accept-encoding"; });
  c.accept_encoding.clear();
  return c;
}

}  // namespace calyvane
