#include "core/media_server.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <optional>
#include <random>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include <asio.hpp>

#include "core/byte_range.hpp"
#include "core/percent_encode.hpp"

namespace calyvane {

namespace {

using asio::ip::tcp;

// A request head larger than this is not one a media player sends.
constexpr std::size_t kMaxHead = 8 * 1024;

// The phrase goes into the status line and is also the whole body of a refusal. A status without a
// case here gets the phrase of a 500, so a new one needs its own line.
std::string_view reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 416: return "Range Not Satisfiable";
    default: return "Internal Server Error";
  }
}

// Answers -1 for a character that is not a hex digit, which percent_decode tests before it
// combines two digits.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Null for a broken escape or an escaped NUL.
std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Both digits must lie inside the text: "%41" has size 3 and passes at i = 0 (2 < 3), while
    // "%4" has size 2 and is rejected.
    if (i + 2 >= text.size()) return std::nullopt;
    const int hi = hex_value(text[i + 1]);
    const int lo = hex_value(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // "%2F" gives 2 * 16 + 15 = 47, the slash. The extra step of 2 below skips the digits, so a
    // decoded "%" never starts another escape.
    const char c = static_cast<char>(hi * 16 + lo);
    if (c == '\0') return std::nullopt;
    out += c;
    i += 2;
  }
  return out;
}

// Differences are gathered over the full length instead of stopping at the first one, so the time
// taken does not tell how many leading characters of a guessed token were right. Only a wrong
// length returns early.
bool equal_constant_time(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// `name` must be given in lower case, since only the characters of `line` are folded.
bool iequals_prefix(std::string_view line, std::string_view name) {
  if (line.size() < name.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = line[i];
    const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if (lower != name[i]) return false;
  }
  return true;
}

std::string_view trim_header_value(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

}  // namespace

// Member order matters. The acceptor is built from `io`, so it comes after it and is destroyed
// before it. Handlers still queued when `io` is destroyed may hold the last reference to a
// Connection, whose destructor lowers `open_connections`; that counter is declared earlier and so
// still exists then.
struct MediaServer::Impl {
  MediaServerOptions options;
  std::string token;
  std::size_t open_connections = 0;  // touched on the server thread only
  unsigned short port = 0;           // fixed before the thread starts
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::thread thread;

  void accept();
};

namespace {

// One request and its answer. Nothing but the pending read or write handlers owns the object,
// through the shared pointer they capture: when the last one finishes without starting another
// step, the connection is destroyed and its place in the count is given back.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(MediaServer::Impl& server, tcp::socket socket)
      : server_(server), socket_(std::move(socket)), timer_(server.io), buffer_(kMaxHead) {
    ++server_.open_connections;
  }
  ~Connection() { --server_.open_connections; }

  void start() {
    // Armed once for the whole read, so the complete head has to arrive within one idle_timeout.
    arm_timer();
    asio::async_read_until(socket_, buffer_, "\r\n\r\n",
                           [self = shared_from_this()](const std::error_code& ec, std::size_t n) {
                             self->on_head(ec, n);
                           });
  }

 private:
  // Setting a new expiry cancels the wait before it, whose handler then sees an error and returns,
  // so each call restarts the countdown. The weak pointer keeps the timer from holding a finished
  // connection alive.
  void arm_timer() {
    timer_.expires_after(server_.options.idle_timeout);
    timer_.async_wait([weak = weak_from_this()](const std::error_code& ec) {
      if (ec) return;
      if (auto self = weak.lock()) self->close();
    });
  }

  // Can run twice for one connection: closing on a timeout makes the pending read or write fail,
  // and its handler calls this again. Socket errors are therefore ignored.
  void close() {
    std::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    timer_.cancel();
  }

  void on_head(const std::error_code& ec, std::size_t length) {
    if (ec) {
      // A head that does not fit the buffer is not a request we serve.
      if (ec == asio::error::not_found) return refuse(400);
      return close();
    }
    // `length` ends just after the blank line, while the buffer may already hold bytes beyond it.
    // The copy lives only for the call to handle(), whose views into it must not be kept for a
    // later step.
    std::string head(asio::buffers_begin(buffer_.data()),
                     asio::buffers_begin(buffer_.data()) + static_cast<std::ptrdiff_t>(length));
    handle(head);
  }

  void handle(std::string_view head) {
    const auto line_end = head.find("\r\n");
    const std::string_view line = head.substr(0, line_end);
    // For "GET /tok/%2Fhome%2Fa.mp4 HTTP/1.1" the spaces are at 3 and 24, so the target is the 20
    // characters from 4 on. Equal positions mean a single space, hence a missing part.
    const auto first = line.find(' ');
    const auto last = line.rfind(' ');
    if (first == std::string_view::npos || first == last) return refuse(400);
    const std::string_view method = line.substr(0, first);
    std::string_view target = line.substr(first + 1, last - first - 1);
    const std::string_view version = line.substr(last + 1);
    // Two adjacent spaces give an empty target, which must be refused before front() is called on
    // it below. A space inside the target means the line had more than three parts.
    if (method.empty() || target.empty() || !version.starts_with("HTTP/1.") ||
        target.find(' ') != std::string_view::npos) {
      return refuse(400);
    }
    if (method != "GET" && method != "HEAD") return refuse(405);
    head_only_ = method == "HEAD";
    if (target.front() != '/') return refuse(400);
    target.remove_prefix(1);
    // A literal "?" or "#" ends the path. One that belongs to a file name arrives as "%3F" or
    // "%23" and is decoded only after this cut.
    if (const auto query = target.find_first_of("?#"); query != std::string_view::npos) {
      target = target.substr(0, query);
    }
    const auto slash = target.find('/');
    if (slash == std::string_view::npos) return refuse(403);
    // The token is compared before the path is decoded or the disk is touched, so a request
    // without it learns nothing about files.
    if (!equal_constant_time(target.substr(0, slash), server_.token)) return refuse(403);
    // The rest is the file's absolute path; the page encodes it as one
    // component, and a plain "/" passes through decoding unchanged.
    const auto decoded = percent_decode(target.substr(slash + 1));
    if (!decoded) return refuse(400);
    const std::filesystem::path file(*decoded);
    if (!file.is_absolute()) return refuse(403);

    std::error_code fs_error;
    // An unset `allows` refuses every file. The existence test only chooses between the two
    // refusals.
    if (!server_.options.allows || !server_.options.allows(file)) {
      return refuse(std::filesystem::exists(file, fs_error) ? 403 : 404);
    }
    // No listings: only a regular file is an answer.
    if (!std::filesystem::is_regular_file(file, fs_error)) return refuse(404);
    const auto size = std::filesystem::file_size(file, fs_error);
    if (fs_error) return refuse(404);
    // Opened before the head is composed, so a file that cannot be read still gets a 404 instead
    // of a broken 200.
    file_.open(file, std::ios::binary);
    if (!file_) return refuse(404);

    std::optional<std::string_view> range;
    // Walks the header lines after the request line. "Range: bytes=0-99" loses its first 6
    // characters and the blank, leaving "bytes=0-99". If the header is repeated, the last one
    // counts.
    std::size_t pos = line_end == std::string_view::npos ? head.size() : line_end + 2;
    while (pos < head.size()) {
      auto end = head.find("\r\n", pos);
      if (end == std::string_view::npos) end = head.size();
      const std::string_view header = head.substr(pos, end - pos);
      if (iequals_prefix(header, "range:")) range = trim_header_value(header.substr(6));
      pos = end + 2;
    }
    const auto answer = answer_byte_range(range, static_cast<std::uint64_t>(size));
    if (answer.offset > 0) {
      file_.seekg(static_cast<std::streamoff>(answer.offset));
      if (!file_) return refuse(404);
    }
    // A HEAD answer announces the same Content-Length as a GET but leaves send_body nothing to
    // send.
    remaining_ = head_only_ ? 0 : answer.length;

    std::string out = "HTTP/1.1 " + std::to_string(answer.status) + " " + std::string(reason(answer.status)) + "\r\n";
    out += "Content-Type: " + (server_.options.mime_type ? server_.options.mime_type(file)
                                                         : std::string("application/octet-stream")) + "\r\n";
    out += "Content-Length: " + std::to_string(answer.length) + "\r\n";
    out += "Accept-Ranges: bytes\r\n";
    if (!answer.content_range.empty()) out += "Content-Range: " + answer.content_range + "\r\n";
    out += "Cache-Control: no-store\r\nConnection: close\r\n\r\n";
    send_head(std::move(out));
  }

  // The short body travels in the same text as the head, so `remaining_` is 0 and send_body goes
  // straight to finish().
  void refuse(int status) {
    head_only_ = true;
    const std::string body(reason(status));
    std::string out = "HTTP/1.1 " + std::to_string(status) + " " + body + "\r\n";
    out += "Content-Type: text/plain; charset=utf-8\r\n";
    out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    if (status == 405) out += "Allow: GET, HEAD\r\n";
    out += "Connection: close\r\n\r\n" + body;
    remaining_ = 0;
    send_head(std::move(out));
  }

  void send_head(std::string text) {
    // asio::buffer only refers to the text, so it has to sit in a member until the write
    // completes. One write is pending at a time, so it is not replaced too early.
    out_ = std::move(text);
    arm_timer();
    asio::async_write(socket_, asio::buffer(out_), [self = shared_from_this()](const std::error_code& ec, std::size_t) {
      if (ec) return self->close();
      self->send_body();
    });
  }

  // Sends one chunk and is called again by its completion, so at most chunk_size bytes are in
  // memory. With 150000 bytes left and chunks of 65536, it writes 65536, 65536 and 18928, then
  // finishes. A chunk_size of 0 would read nothing and drop the connection.
  void send_body() {
    if (remaining_ == 0) return finish();
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, server_.options.chunk_size));
    chunk_.resize(want);
    file_.read(chunk_.data(), static_cast<std::streamsize>(want));
    const auto got = static_cast<std::size_t>(file_.gcount());
    // A file cut short while it was sent: the length is promised, so the
    // only honest answer left is to drop the connection.
    if (got == 0) return close();
    remaining_ -= got;
    arm_timer();
    asio::async_write(socket_, asio::buffer(chunk_.data(), got),
                      [self = shared_from_this()](const std::error_code& ec, std::size_t) {
                        if (ec) return self->close();
                        self->send_body();
                      });
  }

  void finish() {
    std::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    close();
  }

  MediaServer::Impl& server_;
  tcp::socket socket_;
  asio::steady_timer timer_;
  asio::streambuf buffer_;
  std::string out_;
  std::vector<char> chunk_;
  std::ifstream file_;
  std::uint64_t remaining_ = 0;
  bool head_only_ = false;
};

}  // namespace

// Keeps one accept pending by calling itself again from the handler, also after a failed accept.
// Only an aborted accept or a closed acceptor ends the chain.
void MediaServer::Impl::accept() {
  acceptor.async_accept([this](const std::error_code& ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
    if (!ec) {
      if (open_connections >= options.max_connections) {
        std::error_code ignored;
        socket.close(ignored);
      } else {
        // The object must be owned by a shared pointer before start() runs, because start() calls
        // shared_from_this().
        std::make_shared<Connection>(*this, std::move(socket))->start();
      }
    }
    accept();
  });
}

std::unique_ptr<MediaServer> MediaServer::start(MediaServerOptions options) {
  auto impl = std::make_unique<Impl>();
  impl->options = std::move(options);
  impl->token = random_hex_token();
  std::error_code ec;
  // Port 0 lets the system choose a free port, which is read back from the acceptor once it is
  // bound.
  const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), 0);
  impl->acceptor.open(endpoint.protocol(), ec);
  if (!ec) impl->acceptor.bind(endpoint, ec);
  if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  // An empty token means the random source failed. It would equal an empty first path segment, so
  // no server is started with it.
  if (ec || impl->token.empty()) return nullptr;
  impl->port = impl->acceptor.local_endpoint(ec).port();
  if (ec) return nullptr;
  // Queued before the thread starts, because run() returns at once when the io_context has no
  // work.
  impl->accept();
  // The thread keeps a plain pointer. Moving the unique_ptr into the MediaServer does not move the
  // Impl itself, so the pointer stays valid until the destructor has joined the thread.
  Impl* raw = impl.get();
  impl->thread = std::thread([raw] { raw->io.run(); });
  return std::unique_ptr<MediaServer>(new MediaServer(std::move(impl)));
}

MediaServer::MediaServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

MediaServer::~MediaServer() {
  // stop() makes run() return after the handler in progress, dropping unfinished transfers. The
  // join must come before `impl_` is freed, as the thread still uses it until then.
  impl_->io.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

unsigned short MediaServer::port() const { return impl_->port; }

const std::string& MediaServer::token() const { return impl_->token; }

std::string MediaServer::base_url() const {
  return "http://127.0.0.1:" + std::to_string(port()) + "/" + impl_->token + "/";
}

std::string media_url(const std::string& base_url, const std::filesystem::path& file) {
  // "/home/a b.mp4" becomes "%2Fhome%2Fa%20b.mp4", one path component that handle() decodes back.
  return base_url + percent_encode(file.string());
}

std::string random_hex_token() {
  static constexpr char kHex[] = "0123456789abcdef";
  try {
#ifdef _WIN32
    std::random_device device;  // the system's cryptographic generator
#else
    std::random_device device("/dev/urandom");
#endif
    std::string out;
    // Four 32-bit words of eight digits each, highest digit first: 0x1A2B3C4D gives "1a2b3c4d".
    for (int i = 0; i < 4; ++i) {
      const std::uint32_t word = device();
      for (int shift = 28; shift >= 0; shift -= 4) out += kHex[(word >> shift) & 0x0F];
    }
    return out;
  } catch (const std::exception&) {
    // An empty text reports the failure, and MediaServer::start() then answers null.
    return {};
  }
}

}  // namespace calyvane
