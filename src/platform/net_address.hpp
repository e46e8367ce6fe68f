#pragma once
// The operating system's side of outside connections: looking a host name
// up in the system resolver, reading socket addresses, opening sockets.
#include <cstddef>
#include <expected>
#include <string>
#include <vector>

#include "core/ip_address.hpp"

namespace calyvane::platform {

// The addresses the system resolver gives for a host name, in its order,
// duplicates removed; the error is the resolver's own text.
std::expected<std::vector<http::IpAddress>, std::string> lookup_host_addresses(const std::string& host);

// The IP address of an IPv4 or IPv6 socket address; nothing for any other
// family (or a too short buffer).
std::optional<http::IpAddress> address_of_sockaddr(const void* sockaddr, std::size_t length);

// A new socket of this family, type and protocol, or -1.
int open_socket(int family, int socktype, int protocol);

}  // namespace calyvane::platform
