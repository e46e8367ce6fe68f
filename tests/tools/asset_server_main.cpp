// Serves the embedded asset table over HTTP on 127.0.0.1 the way the
// application scheme serves it to the shell's windows (same bytes, same
// content security policy, fresh style nonce), so page tests can load the
// real pages in Chromium. Prints "listening on PORT" once ready.
//
//   calyvane_test_asset_server [port]     (0 or nothing: any free port)
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <asio.hpp>

#include "assets/asset_response.hpp"

namespace {

std::string reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    default: return "Internal Server Error";
  }
}

void handle(asio::ip::tcp::socket socket) {
  try {
    asio::streambuf buffer;
    asio::read_until(socket, buffer, "\r\n\r\n");
    std::istream in(&buffer);
    std::string method, target, version;
    in >> method >> target >> version;
    calyvane::assets::AssetResponse r;
    if (method != "GET" && method != "HEAD") {
      r.status = 405;
      r.mime_type = "text/plain";
    } else {
      r = calyvane::assets::serve_embedded_asset(target);
    }
    std::string head = "HTTP/1.1 " + std::to_string(r.status) + " " + reason(r.status) + "\r\n";
    head += "Content-Type: " + r.mime_type + "\r\n";
    head += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
    if (!r.content_security_policy.empty()) head += "Content-Security-Policy: " + r.content_security_policy + "\r\n";
    head += "Cache-Control: no-store\r\nConnection: close\r\n\r\n";
    asio::write(socket, asio::buffer(head));
    if (method == "GET") asio::write(socket, asio::buffer(r.body));
    asio::error_code ec;
    socket.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
  } catch (const std::exception&) {
    // a client that went away: nothing to answer
  }
}

}  // namespace

int main(int argc, char** argv) {
  const unsigned short port = argc > 1 ? static_cast<unsigned short>(std::atoi(argv[1])) : 0;
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), port});
  std::printf("listening on %u\n", static_cast<unsigned>(acceptor.local_endpoint().port()));
  std::fflush(stdout);
  for (;;) {
    asio::ip::tcp::socket socket(io);
    acceptor.accept(socket);
    std::thread(handle, std::move(socket)).detach();
  }
}
