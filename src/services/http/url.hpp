#pragma once
// The one URL parser of the HTTP layer. The address check and the request
// itself both work on the result, so they can never disagree about which
// host a URL names.
//
// Parsing follows the browsers' URL rules where they matter for the host:
// surrounding blanks and control characters are trimmed, tabs and newlines
// removed, backslashes read as slashes in http(s) URLs, blanks and
// non-ASCII bytes of the path and query percent-encoded; then curl's URL API
// parses the text. The host is normalised afterwards: any numeric IPv4 form
// (2130706433, 0x7f.1, 0177.0.0.1, 127.1, "127.0.0.1.") becomes the dotted
// address, and a domain is mapped to lower-case ASCII (IDNA/UTS #46). The
// normalised host is written back into the parsed URL, so the request goes
// to exactly the host that was checked.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <curl/curl.h>

#include "core/error.hpp"
#include "core/ip_address.hpp"

namespace calyvane::http {

class ParsedUrl {
 public:
  enum class HostKind { None, Domain, Ipv4, Ipv6 };

  // Lower case, without the colon.
  const std::string& scheme() const { return scheme_; }
  HostKind host_kind() const { return host_kind_; }
  // The lower-case ASCII domain, or the address text (IPv6 without
  // brackets); empty without a host.
  const std::string& host() const { return host_; }
  // The address of an IPv4 or IPv6 host.
  const std::optional<IpAddress>& address() const { return address_; }
  // The explicit port, else the scheme's default; 0 when neither exists.
  int port() const { return port_; }
  bool has_explicit_port() const { return explicit_port_; }
  // The whole normalised URL.
  std::string text() const;
  // The scheme, host and port as one comparable key ("https://a.example:443").
  std::string origin() const;

  // The curl handle, for the request. Owned by this object.
  CURLU* handle() const { return handle_.get(); }
  ParsedUrl clone() const;

  ParsedUrl(ParsedUrl&&) noexcept = default;
  ParsedUrl& operator=(ParsedUrl&&) noexcept = default;

 private:
  friend std::expected<ParsedUrl, std::string> parse_url(std::string_view text);
  friend std::expected<ParsedUrl, std::string> resolve_reference(const ParsedUrl& base, std::string_view ref);
  struct Deleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
  };
  ParsedUrl() = default;
  static std::expected<ParsedUrl, std::string> from_handle(CURLU* owned);

  std::unique_ptr<CURLU, Deleter> handle_;
  std::string scheme_;
  HostKind host_kind_ = HostKind::None;
  std::string host_;
  std::optional<IpAddress> address_;
  int port_ = 0;
  bool explicit_port_ = false;
};

// Parses an absolute URL; the error is a short reason.
std::expected<ParsedUrl, std::string> parse_url(std::string_view text);
// Resolves a (possibly relative) reference, such as a Location header,
// against a base URL, with the same pre-processing and normalisation.
std::expected<ParsedUrl, std::string> resolve_reference(const ParsedUrl& base, std::string_view ref);

// The browsers' IPv4 number parser for a host that ends in a number:
// nothing when the host is not of that kind, an error when it is but the
// number is invalid (such a URL does not parse).
std::optional<std::expected<Ipv4, std::string>> parse_ipv4_host_number(std::string_view host);

}  // namespace calyvane::http
