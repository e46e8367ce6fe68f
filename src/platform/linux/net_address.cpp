/*
 * Turns host names and raw socket addresses into http::IpAddress values and opens sockets that
 * child programs do not inherit. A lookup passes each resolver entry through the same conversion
 * that takes a raw sockaddr, so both accept just IPv4 and IPv6.
 */
#include "platform/net_address.hpp"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

namespace calyvane::platform {

std::expected<std::vector<http::IpAddress>, std::string> lookup_host_addresses(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Naming one socket type keeps the resolver from listing an address once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &list);
  if (rc != 0) return std::unexpected(std::string("failed to lookup address information: ") + gai_strerror(rc));
  std::vector<http::IpAddress> out;
  for (addrinfo* ai = list; ai; ai = ai->ai_next) {
    auto a = address_of_sockaddr(ai->ai_addr, ai->ai_addrlen);
    // Drops repeats while keeping the resolver's order; entries of other families are skipped.
    if (a && std::find(out.begin(), out.end(), *a) == out.end()) out.push_back(*a);
  }
  freeaddrinfo(list);
  return out;
}

std::optional<http::IpAddress> address_of_sockaddr(const void* sa, std::size_t length) {
  if (!sa || length < sizeof(sa_family_t)) return std::nullopt;
  // Copied out with memcpy because the caller's bytes need not be aligned for a sockaddr.
  sa_family_t family;
  std::memcpy(&family, sa, sizeof family);
  if (family == AF_INET && length >= sizeof(sockaddr_in)) {
    sockaddr_in in;
    std::memcpy(&in, sa, sizeof in);
    http::Ipv4 v4;
    std::memcpy(v4.data(), &in.sin_addr, 4);
    return http::IpAddress::from(v4);
  }
  if (family == AF_INET6 && length >= sizeof(sockaddr_in6)) {
    sockaddr_in6 in6;
    std::memcpy(&in6, sa, sizeof in6);
    http::Ipv6 v6;
    std::memcpy(v6.data(), &in6.sin6_addr, 16);
    return http::IpAddress::from(v6);
  }
  return std::nullopt;
}

int open_socket(int family, int socktype, int protocol) { return ::socket(family, socktype | SOCK_CLOEXEC, protocol); }

}  // namespace calyvane::platform
