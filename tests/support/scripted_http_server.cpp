#include "support/scripted_http_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <brotli/encode.h>
#include <zlib.h>

#include <cstring>
#include <stdexcept>

#include <fmt/format.h>

#include "support/loopback_sentinel.hpp"

namespace calyvane::testing {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 404: return "Not Found";
    case 416: return "Range Not Satisfiable";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

void send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    bytes.remove_prefix(std::size_t(n));
  }
}

std::string zlib_compress(std::string_view data, int window_bits) {
  z_stream z{};
  if (deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2");
  std::string out;
  out.resize(deflateBound(&z, uLong(data.size())));
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = uInt(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = uInt(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (lower(n) == lower(name)) return v;
  return std::nullopt;
}

std::string gzip_compress(std::string_view data) { return zlib_compress(data, 15 + 16); }
std::string deflate_compress(std::string_view data) { return zlib_compress(data, 15); }

std::string brotli_compress(std::string_view data) {
  std::string out(BrotliEncoderMaxCompressedSize(data.size()) + 1024, '\0');
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(1, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                             reinterpret_cast<const uint8_t*>(data.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data())))
    throw std::runtime_error("brotli");
  out.resize(size);
  return out;
}

Script Script::respond(int status, std::string body, std::vector<std::pair<std::string, std::string>> headers) {
  Script s;
  std::string head = fmt::format("HTTP/1.1 {} {}\r\n", status, reason(status));
  bool has_length = false;
  for (const auto& [n, v] : headers) {
    head += n + ": " + v + "\r\n";
    has_length = has_length || lower(n) == "content-length";
  }
  if (!has_length) head += fmt::format("Content-Length: {}\r\n", body.size());
  head += "\r\n";
  s.send(head + body);
  return s;
}

Script serve_ranged(const RecordedRequest& request, const std::string& body, std::string content_type) {
  std::vector<std::pair<std::string, std::string>> headers = {{"Content-Type", std::move(content_type)},
                                                              {"Accept-Ranges", "bytes"}};
  auto range = request.header("Range");
  if (!range || !range->starts_with("bytes=") || range->find(',') != std::string::npos) {
    return Script::respond(200, body, headers);
  }
  const std::string spec = range->substr(6);
  const auto dash = spec.find('-');
  std::uint64_t first = 0;
  std::uint64_t last = body.empty() ? 0 : body.size() - 1;
  try {
    if (dash == std::string::npos || dash == 0) throw std::invalid_argument("range");
    first = std::stoull(spec.substr(0, dash));
    if (dash + 1 < spec.size()) last = std::min<std::uint64_t>(last, std::stoull(spec.substr(dash + 1)));
  } catch (const std::exception&) {
    return Script::respond(200, body, headers);
  }
  if (first >= body.size() || first > last) {
    headers.push_back({"Content-Range", fmt::format("bytes */{}", body.size())});
    return Script::respond(416, {}, headers);
  }
  headers.push_back({"Content-Range", fmt::format("bytes {}-{}/{}", first, last, body.size())});
  return Script::respond(206, body.substr(first, last - first + 1), headers);
}

Script Script::redirect(int status, std::string location) { return respond(status, {}, {{"Location", std::move(location)}}); }

Script Script::raw(std::string bytes) {
  Script s;
  s.send(std::move(bytes));
  return s;
}

Script& Script::send(std::string bytes) {
  steps.push_back({Step::Kind::Send, std::move(bytes), {}});
  return *this;
}
Script& Script::delay(std::chrono::milliseconds d) {
  steps.push_back({Step::Kind::Delay, {}, d});
  return *this;
}
Script& Script::close() {
  steps.push_back({Step::Kind::Close, {}, {}});
  return *this;
}
Script& Script::reset() {
  steps.push_back({Step::Kind::Reset, {}, {}});
  return *this;
}
Script& Script::silence() {
  steps.push_back({Step::Kind::Silence, {}, {}});
  return *this;
}
Script& Script::keep_alive() {
  keep_open = true;
  return *this;
}

int listen_on_loopback(const std::string& address, std::uint16_t& port) {
  ensure_loopback_sentinel();
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  if (::inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1 || (ntohl(addr.sin_addr.s_addr) >> 24) != 127)
    throw std::runtime_error("not a loopback address: " + address);
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket");
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  addr.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0) {
    ::close(fd);
    throw std::runtime_error("bind/listen");
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return fd;
}

ScriptedHttpServer::ScriptedHttpServer(std::string loopback_address) : address_(std::move(loopback_address)) {
  listen_fd_ = listen_on_loopback(address_, port_);
  acceptor_ = std::thread([this] { accept_loop(); });
}

ScriptedHttpServer::~ScriptedHttpServer() { stop(); }

std::string ScriptedHttpServer::url(std::string_view path) const { return fmt::format("http://{}:{}{}", address_, port_, path); }

void ScriptedHttpServer::route(std::string path, Script script) {
  route(std::move(path), Handler([script](const RecordedRequest&) { return script; }));
}

void ScriptedHttpServer::route(std::string path, Handler handler) {
  std::lock_guard lock(lock_);
  routes_[std::move(path)] = std::move(handler);
}

void ScriptedHttpServer::route_sequence(std::string path, std::vector<Script> scripts) {
  auto next = std::make_shared<std::size_t>(0);
  route(std::move(path), Handler([scripts = std::move(scripts), next](const RecordedRequest&) {
          const std::size_t i = std::min(*next, scripts.size() - 1);
          ++*next;
          return scripts[i];
        }));
}

std::vector<RecordedRequest> ScriptedHttpServer::requests() const {
  std::lock_guard lock(lock_);
  return requests_;
}

bool ScriptedHttpServer::wait_for_requests(std::size_t n, std::chrono::milliseconds limit) const {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    {
      std::lock_guard lock(lock_);
      if (requests_.size() >= n) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

void ScriptedHttpServer::stop() {
  if (stopping_.exchange(true)) return;
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<Worker> workers;
  {
    std::lock_guard lock(lock_);
    workers.swap(workers_);
  }
  for (auto& w : workers) w.thread.join();
  if (listen_fd_ >= 0) ::close(listen_fd_);
  listen_fd_ = -1;
}

void ScriptedHttpServer::accept_loop() {
  while (!stopping_) {
    pollfd p{listen_fd_, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    const int number = ++connections_;
    std::lock_guard lock(lock_);
    // Join the workers whose connections are over, so that long runs (the
    // benchmarks) do not pile up finished threads.
    std::erase_if(workers_, [](Worker& w) {
      if (!w.done->load()) return false;
      w.thread.join();
      return true;
    });
    auto done = std::make_shared<std::atomic<bool>>(false);
    workers_.push_back({std::thread([this, fd, number, done] {
                          serve(fd, number);
                          done->store(true);
                        }),
                        done});
  }
}

Script ScriptedHttpServer::script_for(const RecordedRequest& r) {
  std::string path = r.target;
  if (auto scheme = path.find("://"); scheme != std::string::npos) {
    auto slash = path.find('/', scheme + 3);
    path = slash == std::string::npos ? "/" : path.substr(slash);
  }
  path = path.substr(0, path.find('?'));
  Handler handler;
  {
    std::lock_guard lock(lock_);
    requests_.push_back(r);
    auto it = routes_.find(path);
    if (it == routes_.end()) it = routes_.find(r.target);
    if (it != routes_.end()) handler = it->second;
  }
  return handler ? handler(r) : Script::respond(404, "not found");
}

void ScriptedHttpServer::serve(int fd, int connection) {
  std::string buffer;
  auto read_more = [&]() -> bool {
    while (!stopping_) {
      pollfd p{fd, POLLIN, 0};
      const int ready = ::poll(&p, 1, 20);
      if (ready < 0) return false;
      if (ready == 0) continue;
      char chunk[16384];
      const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) return false;
      buffer.append(chunk, std::size_t(n));
      return true;
    }
    return false;
  };
  bool open = true;
  while (open && !stopping_) {
    std::size_t end;
    while ((end = buffer.find("\r\n\r\n")) == std::string::npos)
      if (!read_more()) {
        ::close(fd);
        return;
      }
    RecordedRequest r;
    r.connection = connection;
    const std::string head = buffer.substr(0, end);
    buffer.erase(0, end + 4);
    std::size_t line_end = head.find("\r\n");
    const std::string request_line = head.substr(0, line_end);
    const auto sp1 = request_line.find(' ');
    const auto sp2 = request_line.rfind(' ');
    r.method = request_line.substr(0, sp1);
    r.target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
    std::size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
    while (pos < head.size()) {
      std::size_t e = head.find("\r\n", pos);
      if (e == std::string::npos) e = head.size();
      const std::string line = head.substr(pos, e - pos);
      const auto colon = line.find(':');
      if (colon != std::string::npos) {
        std::string value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        r.headers.emplace_back(line.substr(0, colon), value);
      }
      pos = e + 2;
    }
    if (auto length = r.header("Content-Length")) {
      const std::size_t want = std::stoul(*length);
      while (buffer.size() < want)
        if (!read_more()) break;
      r.body = buffer.substr(0, want);
      buffer.erase(0, std::min(want, buffer.size()));
    }
    const Script script = script_for(r);
    for (const auto& step : script.steps) {
      if (!open) break;
      switch (step.kind) {
        case Script::Step::Kind::Send:
          send_all(fd, step.bytes);
          break;
        case Script::Step::Kind::Delay: {
          const auto until = std::chrono::steady_clock::now() + step.delay;
          while (!stopping_ && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(2));
          break;
        }
        case Script::Step::Kind::Close:
          open = false;
          break;
        case Script::Step::Kind::Reset: {
          linger l{1, 0};
          ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
          open = false;
          break;
        }
        case Script::Step::Kind::Silence:
          while (!stopping_) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 20) > 0) {
              char c[512];
              if (::recv(fd, c, sizeof c, 0) <= 0) break;
            }
          }
          open = false;
          break;
      }
    }
    if (!script.keep_open) open = false;
  }
  ::close(fd);
}

}  // namespace calyvane::testing
