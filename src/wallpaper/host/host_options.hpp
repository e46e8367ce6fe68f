#pragma once
// The wallpaper host's command line and environment: what the supervisor
// passes to one host, read once at start.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/known_folders.hpp"

namespace calyvane::wallpaper {

struct HostRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  friend bool operator==(const HostRect&, const HostRect&) = default;
};

struct HostOptions {
  HostRect rect;           // in the parent's client coordinates (origin: the virtual screen's corner)
  std::uint64_t ttl_secs = 0;  // 0: no time limit
  bool webview2 = false;   // a web view is created only with --webview2
  std::optional<std::string> settings_path;
  std::optional<std::string> wallpaper_dir;
  std::optional<std::string> wallpaper_url;
  std::optional<std::string> seed;
  std::optional<std::string> seed_salt;
};

// Trimmed signed 32-bit decimal with an optional sign; anything else is none.
std::optional<std::int32_t> parse_trimmed_i32(std::string_view item);

// The text after the first argument that begins with `prefix`.
std::optional<std::string> switch_value(const std::vector<std::string>& args, std::string_view prefix);

// "--rect=": exactly four integers after dropping the items that are not.
std::optional<HostRect> parse_rect_arg(const std::vector<std::string>& args);

// "--ttl=": below 1 or unparsable gives 0, else clamped to 5..3600 seconds.
std::uint64_t parse_ttl_arg(const std::vector<std::string>& args);

// Every switch but --rect= (already read into `rect`).
HostOptions parse_host_options(const std::vector<std::string>& args, HostRect rect);

// True when the variable holds "1", "yes" or "true" (trimmed, any case).
bool env_flag(const char* name, const platform::EnvLookup& env = platform::process_env);
// True when the variable exists, whatever its value.
bool env_present(const char* name, const platform::EnvLookup& env = platform::process_env);

// The argument list in debug form: ["a", "b"] with quotes and backslashes escaped.
std::string debug_list(const std::vector<std::string>& args);
// An optional text in debug form: None, or Some("text").
std::string debug_optional(const std::optional<std::string>& value);

}  // namespace calyvane::wallpaper
