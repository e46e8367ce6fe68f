/*
 * Puts its own connect() in front of the real one and checks the target address first. A target
 * outside loopback is recorded, fails the running test and never reaches the network. One mutex
 * guards the record, as connections may come from several threads.
 */
#include "support/loopback_sentinel.hpp"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include <gtest/gtest.h>

namespace calyvane::testing {

namespace {

std::mutex g_lock;
// Built on first use, so even a connect() during static initialisation finds it. Hold g_lock while
// using the reference.
std::vector<std::string>& violations() {
  static std::vector<std::string> v;
  return v;
}

// Empty when the address is loopback (or not an IP address at all).
std::string outside_loopback(const sockaddr* addr, socklen_t len) {
  if (!addr) return {};
  char text[INET6_ADDRSTRLEN] = {};
  if (addr->sa_family == AF_INET && len >= sizeof(sockaddr_in)) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(addr);
    const std::uint32_t a = ntohl(in->sin_addr.s_addr);
    if ((a >> 24) == 127) return {};
    inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    return text;
  }
  if (addr->sa_family == AF_INET6 && len >= sizeof(sockaddr_in6)) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(addr);
    const unsigned char* b = in6->sin6_addr.s6_addr;
    static const unsigned char loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::memcmp(b, loopback, 16) == 0) return {};
    // IPv4 loopback in its IPv6-mapped form, such as ::ffff:127.0.0.1.
    if (std::memcmp(b, mapped, 12) == 0 && b[12] == 127) return {};
    inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
    return text;
  }
  return {};
}

}  // namespace

// Empty on purpose: a call to it makes the linker take in this object file, and connect() below
// with it.
void ensure_loopback_sentinel() {}

std::vector<std::string> loopback_sentinel_violations() {
  std::lock_guard lock(g_lock);
  return violations();
}

}  // namespace calyvane::testing

// Every connect() of the program (curl's included) comes through here.
extern "C" int connect(int fd, const sockaddr* addr, socklen_t len) {
  using Real = int (*)(int, const sockaddr*, socklen_t);
  // RTLD_NEXT looks past this definition; finding this function again would recurse without end.
  static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "connect"));
  const std::string outside = calyvane::testing::outside_loopback(addr, len);
  if (!outside.empty()) {
    {
      std::lock_guard lock(calyvane::testing::g_lock);
      calyvane::testing::violations().push_back(outside);
    }
    ADD_FAILURE() << "connection outside loopback refused: " << outside;
    errno = ENETUNREACH;
    return -1;
  }
  return real(fd, addr, len);
}
