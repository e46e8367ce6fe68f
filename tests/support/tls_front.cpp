/*
 * Ends TLS for test clients and relays the plain bytes to and from a backend port on 127.0.0.1.
 * The constructor loads the shared test certificate, opens the listener and starts accept_loop,
 * which runs serve on a new thread for each accepted connection. These threads share context_ and
 * the atomic stopping_, while lock_ guards workers_. The destructor sets the flag, joins the
 * acceptor and then the workers, and closes the listener last.
 */
#include "support/tls_front.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <stdexcept>

#include <fmt/format.h>

#include "platform/process.hpp"
#include "support/scripted_http_server.hpp"
#include "support/temp_dir.hpp"

namespace calyvane::testing {

namespace fs = std::filesystem;

namespace {

// The certificate and its key, made by the openssl tool.
struct TlsFiles {
  // Members initialize in declaration order, so dir must stay ahead of the two paths built from
  // it.
  TempDir dir;
  fs::path cert = dir / "cert.pem";
  fs::path key = dir / "key.pem";
  TlsFiles() {
    auto run = platform::run_process(platform::ProcessSpec{
        "openssl",
        {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj",
         "/CN=calyvane test origin", "-addext", "subjectAltName=IP:127.0.0.1,IP:127.0.0.2", "-keyout", key.string(),
         "-out", cert.string()},
        {},
        {}});
    if (!run || !run->status.success()) throw std::runtime_error("openssl could not make the test certificate");
  }
};

const TlsFiles& tls_files() {
  // A throw from the constructor leaves the static unset, so the next call runs openssl again.
  static const TlsFiles files;
  return files;
}

bool tls_front_send(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= std::size_t(n);
  }
  return true;
}

int tls_front_connect(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

// Returns 1 once all bytes are written, also for size 0, else the failing SSL_write result.
int tls_front_write(SSL* ssl, const char* data, int size) {
  while (size > 0) {
    const int n = SSL_write(ssl, data, size);
    if (n <= 0) return n;
    data += n;
    size -= n;
  }
  return 1;
}

}  // namespace

const fs::path& tls_test_ca_file() { return tls_files().cert; }

TlsFront::TlsFront(std::uint16_t backend_port, std::string loopback_address)
    : address_(std::move(loopback_address)), backend_port_(backend_port) {
  const auto& files = tls_files();
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (!ctx) throw std::runtime_error("SSL_CTX_new");
  // Owned before the files are loaded, so a throw below still frees the context.
  context_ = std::shared_ptr<void>(ctx, [](void* c) { SSL_CTX_free(static_cast<SSL_CTX*>(c)); });
  if (SSL_CTX_use_certificate_file(ctx, files.cert.c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, files.key.c_str(), SSL_FILETYPE_PEM) != 1)
    throw std::runtime_error("the test certificate could not be loaded");

  listen_fd_ = listen_on_loopback(address_, port_);
  acceptor_ = std::thread([this] { accept_loop(); });
}

TlsFront::~TlsFront() {
  stopping_ = true;
  // Once the acceptor has ended nothing adds to workers_, so the swap takes every worker.
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(lock_);
    workers.swap(workers_);
  }
  for (auto& w : workers) w.join();
  ::close(listen_fd_);
}

std::string TlsFront::url(std::string_view path) const { return fmt::format("https://{}:{}{}", address_, port_, path); }

void TlsFront::accept_loop() {
  while (!stopping_) {
    pollfd p{listen_fd_, POLLIN, 0};
    // The 20 ms limit bounds how long a stop request waits to be seen.
    if (::poll(&p, 1, 20) <= 0) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(lock_);
    workers_.emplace_back([this, fd] { serve(fd); });
  }
}

void TlsFront::serve(int fd) {
  // OpenSSL writes with plain send(): a client gone away must fail the
  // write, not end the test program.
  sigset_t pipe;
  ::sigemptyset(&pipe);
  ::sigaddset(&pipe, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
  // A handshake that never comes ends the connection.
  timeval limit{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  SSL* ssl = SSL_new(static_cast<SSL_CTX*>(context_.get()));
  // Connected before the handshake, so the backend sees a connection even when the handshake
  // fails.
  const int backend = ssl ? tls_front_connect(backend_port_) : -1;
  if (ssl && backend >= 0 && SSL_set_fd(ssl, fd) == 1 && SSL_accept(ssl) == 1) {
    char buf[16384];
    while (!stopping_) {
      // Bytes OpenSSL has already decrypted do not show up in poll, so polling is skipped while
      // some are pending.
      if (SSL_pending(ssl) == 0) {
        pollfd p[2] = {{fd, POLLIN, 0}, {backend, POLLIN, 0}};
        const int ready = ::poll(p, 2, 20);
        if (ready < 0) break;
        if (ready == 0) continue;
        // revents also reports a hang-up or error; recv then returns 0 or less and the relay ends.
        // After a poll, the client is read only if the backend had nothing ready.
        if (p[1].revents) {
          const ssize_t n = ::recv(backend, buf, sizeof buf, 0);
          if (n <= 0 || tls_front_write(ssl, buf, int(n)) <= 0) break;
          continue;
        }
      }
      const int n = SSL_read(ssl, buf, sizeof buf);
      if (n <= 0 || !tls_front_send(backend, buf, std::size_t(n))) break;
    }
    SSL_shutdown(ssl);
  }
  ERR_clear_error();
  // SSL_set_fd leaves ownership of fd here, so SSL_free does not close it.
  if (ssl) SSL_free(ssl);
  if (backend >= 0) ::close(backend);
  ::close(fd);
}

}  // namespace calyvane::testing
