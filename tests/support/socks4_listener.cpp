#include "support/socks4_listener.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include <fmt/format.h>

namespace calyvane::testing {

namespace {

// Reads exactly n bytes within about two seconds, or fails.
bool read_exactly(int fd, unsigned char* out, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 2000) <= 0) return false;
    const ssize_t r = ::recv(fd, out + got, n - got, 0);
    if (r <= 0) return false;
    got += std::size_t(r);
  }
  return true;
}

}  // namespace

Socks4Listener::Socks4Listener() {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 8) != 0)
    throw std::runtime_error("socks4 listener");
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { serve(); });
}

Socks4Listener::~Socks4Listener() {
  {
    std::lock_guard l(lock_);
    stopping_ = true;
  }
  thread_.join();
  ::close(listen_fd_);
}

std::vector<std::string> Socks4Listener::requested() const {
  std::lock_guard l(lock_);
  return requested_;
}

void Socks4Listener::serve() {
  while (true) {
    {
      std::lock_guard l(lock_);
      if (stopping_) return;
    }
    pollfd p{listen_fd_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // VN CD DSTPORT(2) DSTIP(4) USERID NUL
    unsigned char head[8];
    if (read_exactly(fd, head, sizeof head) && head[0] == 4 && head[1] == 1) {
      unsigned char c = 1;
      while (c != 0 && read_exactly(fd, &c, 1)) {
      }
      std::lock_guard l(lock_);
      requested_.push_back(fmt::format("{}.{}.{}.{}:{}", head[4], head[5], head[6], head[7], (head[2] << 8) | head[3]));
    }
    const unsigned char refused[8] = {0, 0x5B, 0, 0, 0, 0, 0, 0};
    ::send(fd, refused, sizeof refused, MSG_NOSIGNAL);
    ::close(fd);
  }
}

}  // namespace calyvane::testing
