#include "services/ffmpeg/stream_relay.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <list>
#include <map>
#include <mutex>
#include <stop_token>
#include <thread>

#include <asio.hpp>
#include <fmt/format.h>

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
constexpr auto kRelayHeadWait = std::chrono::seconds(15);
// A body that brings nothing for this long, or a reader that takes nothing
// for this long, ends the answer; ffmpeg's own stall limit is the same.
constexpr auto kRelaySilence = std::chrono::seconds(kFfmpegStallSecs);
// How often a waiting body read looks whether the relay is stopping.
constexpr auto kRelayPoll = std::chrono::milliseconds(250);
constexpr std::size_t kRelayMaxConnections = 8;

// The canonical phrase of a status (the one table the HTTP client keeps).
std::string_view relay_reason(int status) {
  const auto phrase = http::canonical_reason(static_cast<std::uint16_t>(status));
  return phrase.empty() ? std::string_view("Status") : phrase;
}

// "host:port" of an authority, lower-cased, with the default port 80 of the
// proxy request's "http" scheme when it names none.
std::string relay_origin_key(std::string_view authority) {
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string key = lowercase_ascii(authority);
  const auto bracket = key.rfind(']');
  const auto colon = key.rfind(':');
  const bool has_port = colon != std::string::npos && (bracket == std::string::npos || colon > bracket);
  if (!has_port) key += ":80";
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
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

bool relay_header_is(std::string_view line, std::string_view name) {
  if (line.size() <= name.size() || line[name.size()] != ':') return false;
  return lowercase_ascii(line.substr(0, name.size())) == name;
}

}  // namespace

// Named rather than file-local: a member of the relay's Impl holds it.
namespace stream_relay_detail {

// One connection from ffmpeg, served on a thread of its own with an I/O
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

using stream_relay_detail::RelayConnection;

struct StreamRelay::Impl {
  http::HttpClient client;
  std::stop_source stop;
  mutable std::mutex mu;
  std::map<std::string, std::string> origins;  // "host:port" -> "scheme://host:port"
  std::optional<std::string> failure;
  std::list<std::shared_ptr<RelayConnection>> connections;

  asio::io_context accept_io;
  tcp::acceptor acceptor{accept_io};
  unsigned short port = 0;
  std::thread accept_thread;

  explicit Impl(http::HttpClient c) : client(std::move(c)) {}

  void remember_failure(std::string text) {
    log::warnf(kFfmpegTarget, "🛡️  Stream relay: {}", text);
    std::lock_guard lock(mu);
    if (!failure) failure = std::move(text);
  }

  std::optional<std::string> upstream_for(std::string_view target) {
    constexpr std::string_view kScheme = "http://";
    if (target.size() < kScheme.size() || lowercase_ascii(target.substr(0, kScheme.size())) != kScheme) return {};
    std::string_view rest = target.substr(kScheme.size());
    const auto authority_end = rest.find_first_of("/?#");
    const std::string key = relay_origin_key(rest.substr(0, authority_end));
    std::lock_guard lock(mu);
    auto it = origins.find(key);
    if (it == origins.end()) return {};
    return it->second + relay_path_and_query(target);
  }

  void accept() {
    auto conn = std::make_shared<RelayConnection>();
    acceptor.async_accept(conn->io, [this, conn](const std::error_code& ec, tcp::socket socket) {
      if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
      if (!ec) {
        conn->socket = std::move(socket);
        admit_connection(conn);
      }
      accept();
    });
  }

  void admit_connection(const std::shared_ptr<RelayConnection>& conn) {
    std::lock_guard lock(mu);
    for (auto it = connections.begin(); it != connections.end();) {
      if ((*it)->done) {
        if ((*it)->thread.joinable()) (*it)->thread.join();
        it = connections.erase(it);
      } else {
        ++it;
      }
    }
    if (connections.size() >= kRelayMaxConnections || stop.stop_requested()) {
      conn->close();
      return;
    }
    connections.push_back(conn);
    conn->thread = std::thread([this, conn] {
      try {
        serve(*conn);
      } catch (const std::exception& e) {
        log::errorf(kFfmpegTarget, "Stream relay connection failed: {}", e.what());
      } catch (...) {
        log::error(kFfmpegTarget, "Stream relay connection failed");
      }
      conn->close();
      conn->done = true;
    });
  }

  void refuse(RelayConnection& conn, int status) {
    const std::string body(relay_reason(status));
    (void)conn.write(fmt::format("HTTP/1.1 {} {}\r\nContent-Type: text/plain\r\nContent-Length: {}\r\n"
                                 "Connection: close\r\n\r\n{}",
                                 status, body, body.size(), body));
  }

  void serve(RelayConnection& conn) {
    asio::streambuf buffer(kRelayMaxHead);
    std::error_code read_result = asio::error::timed_out;
    std::size_t head_length = 0;
    asio::async_read_until(conn.socket, buffer, "\r\n\r\n", [&](const std::error_code& ec, std::size_t n) {
      read_result = ec;
      head_length = n;
    });
    conn.run_for(kRelayHeadWait);
    if (read_result) {
      if (read_result == asio::error::not_found) refuse(conn, 400);
      return;
    }
    const std::string head(asio::buffers_begin(buffer.data()),
                           asio::buffers_begin(buffer.data()) + static_cast<std::ptrdiff_t>(head_length));
    const std::string_view line = std::string_view(head).substr(0, head.find("\r\n"));
    const auto first = line.find(' ');
    const auto last = line.rfind(' ');
    if (first == std::string_view::npos || first == last || !line.substr(last + 1).starts_with("HTTP/1."))
      return refuse(conn, 400);
    if (line.substr(0, first) != "GET") return refuse(conn, 405);
    const std::string_view target = line.substr(first + 1, last - first - 1);
    auto upstream = upstream_for(target);
    if (!upstream) {
      remember_failure(fmt::format("refused a request outside the stream: {}", target.substr(0, 200)));
      return refuse(conn, 403);
    }

    http::Request request;
    request.url = *upstream;
    request.stop = stop.get_token();
    for (std::size_t pos = line.size() + 2; pos < head.size();) {
      auto end = head.find("\r\n", pos);
      if (end == std::string::npos) end = head.size();
      const std::string_view header = std::string_view(head).substr(pos, end - pos);
      if (relay_header_is(header, "range")) request.headers.emplace_back("Range", relay_trim(header.substr(6)));
      pos = end + 2;
    }
    auto response = client.send(std::move(request));
    if (!response) {
      if (response.error().kind != http::HttpError::Kind::Cancelled)
        remember_failure(fmt::format("stream request failed: {}", response.error().text));
      return refuse(conn, 502);
    }

    std::string out = fmt::format("HTTP/1.1 {} {}\r\n", response->status(), relay_reason(response->status()));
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
};

Result<std::unique_ptr<StreamRelay>> StreamRelay::start(http::HttpClient client) {
  auto impl = std::make_unique<Impl>(std::move(client));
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
  const std::string key = fmt::format("{}:{}", host, parsed->port());
  {
    std::lock_guard lock(impl_->mu);
    impl_->origins[key] = fmt::format("{}://{}", parsed->scheme(), key);
  }
  return fmt::format("http://{}{}", key, relay_path_and_query(parsed->text()));
}

std::string StreamRelay::proxy_url() const { return fmt::format("http://127.0.0.1:{}", impl_->port); }

std::optional<std::string> StreamRelay::first_failure() const {
  std::lock_guard lock(impl_->mu);
  return impl_->failure;
}

std::vector<std::string> relay_input_options(const StreamRelay& relay) {
  return {"-http_proxy", relay.proxy_url(), "-protocol_whitelist", "http,tcp"};
}

std::vector<std::string> relay_cleared_environment() {
  return {"no_proxy", "NO_PROXY", "http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"};
}

http::ClientConfig stream_relay_client_config() {
  http::ClientConfig c = http::media_client_config(0);
  std::erase_if(c.default_headers, [](const auto& h) { return lowercase_ascii(h.first) == "accept-encoding"; });
  c.accept_encoding.clear();
  return c;
}

}  // namespace calyvane
