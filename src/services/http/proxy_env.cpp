/*
 * Picks the proxy for a URL from environment variables, then discards it when the exclusion list
 * covers the host. The variables are read again on each call, so nothing is cached here.
 */
#include "services/http/proxy_env.hpp"
#include "core/text_case.hpp"

#include <cstdlib>
#include <string_view>

namespace calyvane::http {

namespace {

// An empty variable counts as unset, so the search moves on to the next name.
std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}

bool excluded(const ParsedUrl& url, const std::string& list) {
  const std::string host = lowercase_ascii(url.host());
  std::size_t pos = 0;
  // Commas and spaces both separate: "a.com, b.com" yields an empty entry between the two, which
  // is skipped.
  while (pos <= list.size()) {
    std::size_t end = list.find_first_of(", ", pos);
    if (end == std::string::npos) end = list.size();
    std::string entry = lowercase_ascii(std::string_view(list).substr(pos, end - pos));
    pos = end + 1;
    if (entry.empty()) continue;
    if (entry == "*") return true;
    if (entry.front() == '.') entry.erase(0, 1);
    if (entry.size() >= 2 && entry.front() == '[' && entry.back() == ']') entry = entry.substr(1, entry.size() - 2);
    if (host == entry) return true;
    if (url.host_kind() == ParsedUrl::HostKind::Domain && host.size() > entry.size() &&
        host.ends_with(entry) && host[host.size() - entry.size() - 1] == '.')
      return true;
    // Comparing parsed addresses lets different spellings of one IPv6 address match.
    if (url.address()) {
      auto a = parse_ip_literal(entry);
      if (a && *a == *url.address()) return true;
    }
  }
  return false;
}

}  // namespace

std::optional<std::string> proxy_from_environment(const ParsedUrl& url) {
  std::optional<std::string> proxy;
  if (url.scheme() == "https") {
    proxy = env("https_proxy");
    if (!proxy) proxy = env("HTTPS_PROXY");
  } else if (url.scheme() == "http") {
    proxy = env("http_proxy");
  }
  if (!proxy) proxy = env("all_proxy");
  if (!proxy) proxy = env("ALL_PROXY");
  if (!proxy) return std::nullopt;
  auto no_proxy = env("no_proxy");
  if (!no_proxy) no_proxy = env("NO_PROXY");
  if (no_proxy && excluded(url, *no_proxy)) return std::nullopt;
  return proxy;
}

}  // namespace calyvane::http
