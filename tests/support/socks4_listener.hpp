#pragma once
// A SOCKS4 proxy on 127.0.0.1 that records where each client asked to be
// connected and then turns the request down. Shows which address a client
// handed to a proxy that does not resolve names itself.
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace calyvane::testing {

class Socks4Listener {
 public:
  Socks4Listener();
  ~Socks4Listener();
  Socks4Listener(const Socks4Listener&) = delete;
  Socks4Listener& operator=(const Socks4Listener&) = delete;

  std::uint16_t port() const { return port_; }
  // "a.b.c.d:port" of every connect request received so far.
  std::vector<std::string> requested() const;

 private:
  void serve();

  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
  mutable std::mutex lock_;
  std::vector<std::string> requested_;
  bool stopping_ = false;
};

}  // namespace calyvane::testing
