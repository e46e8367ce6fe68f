/*
 * Tests whether a TCP connection to "host", "host:port" or "[v6]:port" can be opened, with port 80
 * as the default. The name is resolved, then its addresses are tried in turn until one connects,
 * and no data is sent. The limit applies to each address, so three silent ones at 500 ms take
 * about 1.5 s, and the name lookup comes on top.
 */
#include "platform/tcp_probe.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace calyvane::platform {

bool tcp_reachable(const std::string& authority, std::chrono::milliseconds per_address) {
  std::string host = authority;
  std::string port = "80";
  if (authority.starts_with("[")) {
    const auto close = authority.find(']');
    if (close == std::string::npos) return false;
    // For "[::1]:8080" the bracket closes at 4, so the host is "::1" and the port starts at 6.
    host = authority.substr(1, close - 1);
    if (close + 1 < authority.size() && authority[close + 1] == ':') port = authority.substr(close + 2);
  } else if (const auto colon = authority.rfind(':'); colon != std::string::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (getaddrinfo(host.c_str(), port.c_str(), &hints, &list) != 0) return false;
  bool ok = false;
  for (addrinfo* a = list; a && !ok; a = a->ai_next) {
    const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
      ok = true;
    } else if (errno == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, static_cast<int>(per_address.count())) == 1) {
        int error = 0;
        socklen_t len = sizeof error;
        // A refused connection also wakes the poll, so only a pending socket error of 0 means
        // connected.
        ok = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0;
      }
    }
    ::close(fd);
  }
  freeaddrinfo(list);
  return ok;
}

}  // namespace calyvane::platform
