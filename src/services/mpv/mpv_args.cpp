/*
 * Builds the player's argument list from a launch request, the process record and a platform
 * profile, and tells problem lines in its output from ordinary ones. The Referer, headers and
 * audio URL are checked first; one that fails is left out with a warning and the launch goes on.
 */
#include "services/mpv/mpv_args.hpp"

#include <fmt/format.h>

#include "logging/log.hpp"

namespace calyvane::mpv {

MpvProfile windows_mpv_profile() { return {.vo = "gpu", .gpu_api = "d3d11", .ao = std::nullopt}; }

MpvProfile native_mpv_profile() {
#ifdef _WIN32
  return windows_mpv_profile();
#else
  return {.vo = "gpu", .gpu_api = std::nullopt, .ao = std::nullopt, .gpu_sw = true};
#endif
}

namespace {

bool has_control(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Where char is signed, UTF-8 bytes from 0x80 up would be negative and pass for controls below
    // 32 without this cast.
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 32 && c != '\t') return true;
    if (c == 127) return true;
    // C1 controls U+0080..U+009F are C2 80..C2 9F in UTF-8.
    if (c == 0xC2 && i + 1 < text.size()) {
      auto n = static_cast<unsigned char>(text[i + 1]);
      if (n >= 0x80 && n <= 0x9F) return true;
    }
  }
  return false;
}

}  // namespace

bool is_safe_mpv_arg(std::string_view text) { return !text.empty() && text.size() <= 2048 && !has_control(text); }

std::vector<std::string> build_mpv_args(const MpvLaunchRequest& request, const MpvProcess& record,
                                        const MpvProfile& profile, const std::vector<std::string>& display_args) {
  std::vector<std::string> a = {
      "--no-config",
      "--load-scripts=no",
      "--no-input-default-bindings",
      "--input-vo-keyboard=no",
      "--no-input-cursor",
      "--input-ipc-server=" + record.pipe_name,
      "--idle=yes",
      "--input-terminal=no",
      "--force-window=immediate",
      "--no-border",
      "--no-osc",
      "--no-osd-bar",
      "--ontop=no",
      "--keep-open=yes",
      "--hwdec=auto",
      "--vo=" + profile.vo,
  };
  if (profile.gpu_api) a.push_back("--gpu-api=" + *profile.gpu_api);
  if (profile.gpu_sw) a.push_back("--gpu-sw=yes");
  if (profile.ao) a.push_back("--ao=" + *profile.ao);
  a.insert(a.end(), display_args.begin(), display_args.end());
  a.push_back(fmt::format("--volume={}", record.volume));
  a.push_back(record.muted ? "--mute=yes" : "--mute=no");
  a.push_back(record.loop_enabled ? "--loop=inf" : "--loop=no");
  if (request.referer) {
    if (is_safe_mpv_arg(*request.referer)) {
      a.push_back("--referrer=" + *request.referer);
    } else {
      log::warn(kLogTarget, "⚠️  Dropping unsafe Referer for stream");
    }
  }
  for (const auto& h : request.headers) {
    if (is_safe_mpv_arg(h)) {
      // The append form takes exactly one field, so a comma inside a header value does not split
      // it.
      a.push_back("--http-header-fields-append=" + h);
    } else {
      log::warn(kLogTarget, "⚠️  Dropping unsafe HTTP header field for stream");
    }
  }
  if (request.audio_url) {
    const auto& u = *request.audio_url;
    // The explicit length 3 keeps the leading NUL in the set; without it the literal would end
    // there and match nothing. Unlike the check above, this one sets no length limit.
    if (!u.empty() && u.find_first_of(std::string_view("\0\n\r", 3)) == std::string::npos) {
      a.push_back("--audio-file=" + u);
    } else {
      log::warn(kLogTarget, "⚠️  Dropping unsafe audio-file URL for stream");
    }
  }
  // This depends on a Referer being given, even if it was dropped above.
  if (request.referer) a.push_back("--user-agent=" + std::string(kBrowserUserAgent));
  // Ends the options, so a source that starts with a dash is still taken as something to play.
  a.push_back("--");
  a.push_back(request.source);
  return a;
}

bool is_mpv_problem_line(std::string_view line) {
  for (std::string_view marker : {"[error]", "[fatal]", "Failed to", "Cannot open", "Exiting... (Errors",
                                  "Exiting... (Fatal"}) {
    if (line.find(marker) != std::string_view::npos) return true;
  }
  // This word counts only at the start of a line, the markers above anywhere in it.
  return line.starts_with("Error");
}

}  // namespace calyvane::mpv
