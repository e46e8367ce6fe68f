#pragma once
// An https origin for tests: a TLS listener on a loopback address that hands
// the plain bytes of each connection to a plain server on 127.0.0.1 (a
// ScriptedHttpServer, which answers and records them). Its certificate
// names 127.0.0.1 and 127.0.0.2 and is made once per run; a client trusts
// it through tls_test_ca_file().
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace calyvane::testing {

// The certificate of every TlsFront (PEM), to be trusted by the client.
const std::filesystem::path& tls_test_ca_file();

class TlsFront {
 public:
  explicit TlsFront(std::uint16_t backend_port, std::string loopback_address = "127.0.0.1");
  ~TlsFront();
  TlsFront(const TlsFront&) = delete;
  TlsFront& operator=(const TlsFront&) = delete;

  std::uint16_t port() const { return port_; }
  // "https://<address>:<port><path>".
  std::string url(std::string_view path = "/") const;

 private:
  void accept_loop();
  void serve(int fd);

  std::string address_;
  std::uint16_t backend_port_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::shared_ptr<void> context_;  // the SSL_CTX
  std::atomic<bool> stopping_{false};
  std::mutex lock_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

}  // namespace calyvane::testing
