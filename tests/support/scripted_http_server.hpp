#pragma once
// A scripted HTTP/1.1 server on 127.0.0.1 for tests. Each request is
// answered by a script of exact bytes, delays, closes, resets and silence,
// so that wrong lengths, stalls and broken connections can be staged.
// Every request is recorded.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace calyvane::testing {

struct RecordedRequest {
  std::string method;
  std::string target;  // as sent: a path, or an absolute URL through a proxy
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  int connection = 0;  // 1-based number of the connection it came on

  std::optional<std::string> header(std::string_view name) const;
};

class Script {
 public:
  // A complete response with Content-Length and "Connection: close" (or
  // keep-alive, see keep_alive()).
  static Script respond(int status, std::string body = {},
                        std::vector<std::pair<std::string, std::string>> headers = {});
  // A redirect with a Location header and an empty body.
  static Script redirect(int status, std::string location);
  // Exactly these bytes and nothing else.
  static Script raw(std::string bytes);
  static Script none() { return Script(); }

  Script& send(std::string bytes);
  Script& delay(std::chrono::milliseconds d);
  Script& close();
  // Closes with a TCP reset.
  Script& reset();
  // Keeps the connection open without a byte until the client goes away
  // or the server stops.
  Script& silence();
  // After the steps, reads the next request on the same connection.
  Script& keep_alive();

  struct Step {
    enum class Kind { Send, Delay, Close, Reset, Silence } kind;
    std::string bytes;
    std::chrono::milliseconds delay{0};
  };
  std::vector<Step> steps;
  bool keep_open = false;
};

// A file served as a static server does, ranges included: "Range: bytes=a-b"
// or "bytes=a-" answers 206 with Content-Range, a range past the end 416,
// no Range the whole body; every answer says "Accept-Ranges: bytes".
Script serve_ranged(const RecordedRequest& request, const std::string& body,
                    std::string content_type = "application/octet-stream");

// Bodies in the three content codings the clients decode.
std::string gzip_compress(std::string_view data);
std::string deflate_compress(std::string_view data);  // zlib format, as HTTP "deflate" means
std::string brotli_compress(std::string_view data);

// A listening TCP socket on a loopback address, on a port of the system's
// choice (set in `port`); throws when the address is not a loopback one or
// the socket cannot listen.
int listen_on_loopback(const std::string& address, std::uint16_t& port);

class ScriptedHttpServer {
 public:
  using Handler = std::function<Script(const RecordedRequest&)>;

  ScriptedHttpServer() : ScriptedHttpServer("127.0.0.1") {}
  // On another address of the loopback network (such as 127.0.0.2): a
  // server that address checks tell apart from the one on 127.0.0.1.
  explicit ScriptedHttpServer(std::string loopback_address);
  ~ScriptedHttpServer();
  ScriptedHttpServer(const ScriptedHttpServer&) = delete;
  ScriptedHttpServer& operator=(const ScriptedHttpServer&) = delete;

  std::uint16_t port() const { return port_; }
  // "http://<address>:{port}{path}".
  std::string url(std::string_view path = "/") const;

  // The script for a path (the target without its query); requests to
  // other paths get a 404. A handler sees the request first.
  void route(std::string path, Script script);
  void route(std::string path, Handler handler);
  // Scripts for one path taken in turn, one per request; the last repeats.
  void route_sequence(std::string path, std::vector<Script> scripts);

  std::vector<RecordedRequest> requests() const;
  int connections() const { return connections_.load(); }
  // Waits (bounded) until this many requests have arrived.
  bool wait_for_requests(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(5)) const;

  void stop();

 private:
  void accept_loop();
  void serve(int fd, int connection);
  Script script_for(const RecordedRequest& r);

  std::string address_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  mutable std::mutex lock_;
  std::map<std::string, Handler> routes_;
  std::vector<RecordedRequest> requests_;
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::vector<Worker> workers_;
  std::thread acceptor_;
};

}  // namespace calyvane::testing
