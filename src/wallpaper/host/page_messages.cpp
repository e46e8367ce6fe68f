// The page's messages to the host and the pictures they carry.
#include <cerrno>
#include <cstdio>
#include <system_error>

#include <fmt/format.h>

#include "core/calendar_time.hpp"
#include "core/utf8.hpp"
#include "platform/files.hpp"
#include "wallpaper/host/host_exit.hpp"
#include "wallpaper/host/host_session.hpp"

namespace calyvane::wallpaper {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kJpegPrefix = "data:image/jpeg;base64,";
constexpr std::string_view kPngPrefix = "data:image/png;base64,";
// The eight bytes that open a PNG file. The \x89 escape ends at P because P is not a hex digit; a
// hex digit there would be absorbed into it.
constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1a\n";

// Covers the standard alphabet only. The URL-safe '-' and '_' give -1, and so does '=', which
// decode_base64 has to handle before calling this.
int b64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

std::string kind_text(std::int32_t kind) { return fmt::format("COREWEBVIEW2_PROCESS_FAILED_KIND({})", kind); }

}  // namespace

// Strict decoder: whitespace, missing padding and foreign characters all give none rather than a
// partial result. Empty text is valid and decodes to an empty string, so callers check the image
// signature afterwards.
std::optional<std::string> decode_base64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text[i + k];
      // Padding counts only in the last two places of the final group. Elsewhere '=' falls through
      // to b64_value and fails.
      if (c == '=' && last && k >= 2) {
        v[k] = 0;
        ++pad;
        continue;
      }
      if (pad > 0) return std::nullopt;  // data after padding
      v[k] = b64_value(c);
      if (v[k] < 0) return std::nullopt;
    }
    // Four 6-bit values form 24 bits. "TWE=" gives 19, 22, 4, 0, so n is 0x4D6100 and, with one
    // pad, the bytes 0x4D 0x61 come out.
    const std::uint32_t n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    // Canonical padding: the bits the padding leaves over must be zero.
    if (pad == 2 && (n & 0xFFFF) != 0) return std::nullopt;
    // "TWF=" gives 0x4D6140; its low byte is 0x40, so it is refused although it would yield the
    // same two bytes as "TWE=".
    if (pad == 1 && (n & 0xFF) != 0) return std::nullopt;
    out += static_cast<char>((n >> 16) & 0xFF);
    if (pad < 2) out += static_cast<char>((n >> 8) & 0xFF);
    if (pad < 1) out += static_cast<char>(n & 0xFF);
  }
  return out;
}

// Works per code point, so a multi-byte character becomes one underscore: "a/é" turns into "a__".
// The result is pure ASCII without dots or path separators, which save_seed_thumb relies on when
// it builds and matches file names.
std::string sanitize_seed(std::string_view seed) {
  std::string out;
  const std::u32string cps = utf8::decode_lossy(seed);
  for (char32_t c : cps) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    out += keep ? static_cast<char>(c) : '_';
  }
  return out;
}

// Turns the area into a file name part: -1920,0,1920,1080 becomes "-1920_0_1920_1080". The minus
// sign is kept so that areas left of and right of the origin get different names.
std::string frozen_frame_key(const HostArea& area) {
  std::string key = fmt::format("{},{},{},{}", area.x, area.y, area.width, area.height);
  for (char& c : key) {
    if (!((c >= '0' && c <= '9') || c == '-')) c = '_';
  }
  return key;
}

// Dispatches on the message prefix; text that matches none is ignored without a log line. The
// flags and counters set here are picked up later by the timer handlers.
void HostSession::on_page_message(std::string_view text) {
  // Text that is not valid UTF-8 is treated as empty and so ignored.
  if (!utf8::is_valid(text)) return;
  constexpr std::string_view log_p = "__calyvane:log:";
  constexpr std::string_view alive_p = "__calyvane:alive:";
  constexpr std::string_view booting = "__calyvane:booting";
  constexpr std::string_view thumb_p = "__calyvane:seed-thumb:";
  constexpr std::string_view frame_p = "__calyvane:save-frame:";
  constexpr std::string_view frozen_p = "__calyvane:frozen-frame:";
  if (text.starts_with(log_p)) {
    log(fmt::format("[page] {}", text.substr(log_p.size())));
  } else if (text.starts_with(alive_p)) {
    // Only the count matters, not the text after the prefix: check_heartbeat compares it with the
    // last count it saw.
    page_beat_count_.fetch_add(1);
  } else if (text == booting) {
    // The beats counted so far came from the page that this boot replaces.
    beats_before_boot_.store(page_beat_count_.load());
    // Raised after the count is stored, because check_heartbeat takes the flag first and then
    // reads beats_before_boot_. Each of the three flags is cleared by its own handler, so one
    // handler cannot use up another's boot signal.
    booting_watchdog_.store(true);
    booting_pause_.store(true);
    booting_settings_.store(true);
  } else if (text.starts_with(thumb_p)) {
    save_seed_thumb(text.substr(thumb_p.size()));
  } else if (text.starts_with(frame_p)) {
    save_frame(text.substr(frame_p.size()));
  } else if (text.starts_with(frozen_p)) {
    save_frozen_frame(text.substr(frozen_p.size()));
  }
}

void HostSession::save_seed_thumb(std::string_view payload) {
  // The payload is the seed, a colon and a data URL. The URL has a colon of its own, so the split
  // must be at the first one.
  const auto colon = payload.find(':');
  if (colon == std::string_view::npos) return;
  const std::string seed = sanitize_seed(payload.substr(0, colon));
  const std::string_view url = payload.substr(colon + 1);
  // The limit applies to the sanitized name; exactly 64 characters still pass.
  if (seed.empty() || seed.size() > 64) return;
  if (url.size() < kJpegPrefix.size() || !url.starts_with(kJpegPrefix)) return;
  const std::string_view b64 = url.substr(kJpegPrefix.size());
  // Checked before decoding, so an oversized payload never gets a buffer.
  if (b64.size() > kMaxB64Len) {
    log(fmt::format("seed-thumb {}: payload too large ({})", seed, b64.size()));
    return;
  }
  auto bytes = decode_base64(b64);
  if (!bytes) {
    log(fmt::format("seed-thumb {}: bad base64", seed));
    return;
  }
  // The declared type is only a claim, so the decoded bytes must also begin as a JPEG does.
  if (!bytes->starts_with("\xFF\xD8\xFF")) {
    log(fmt::format("seed-thumb {}: not a jpeg image", seed));
    return;
  }
  const fs::path dir = deps_.files.seed_thumbs;
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return;
  // Thumbnails of this seed from any version go; the new one replaces them.
  for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Compares the name up to its first dot: "forest.v2.jpg" belongs to seed "forest", while
    // "forest-2.v2.jpg" does not. This holds because a sanitized seed has no dots.
    if (it->path().extension() == ".jpg" && name.substr(0, name.find('.')) == seed) {
      // A separate error code keeps one failed removal from ending the loop, whose condition tests
      // ec.
      std::error_code ignore;
      fs::remove(it->path(), ignore);
    }
  }
  const fs::path target = dir / fmt::format("{}.{}.jpg", seed, deps_.files.version_tag);
  if (auto written = platform::write_file_atomically(target, *bytes); !written) {
    log(fmt::format("seed-thumb {}: write failed: {}", seed, written.error().code.message()));
    return;
  }
  log(fmt::format("seed-thumb {}: saved ({} bytes, v{})", seed, bytes->size(), deps_.files.version_tag));
}

// Shared by save_frame and save_frozen_frame; the tag only labels the log lines. Prefix, size,
// base64 and signature are tested in that order, and each refusal is logged, so callers can just
// return on none.
std::optional<std::string> HostSession::decode_png_data_url(std::string_view payload, std::string_view tag) {
  if (payload.size() < kPngPrefix.size() || !payload.starts_with(kPngPrefix)) {
    log(fmt::format("{}: not a png data url", tag));
    return std::nullopt;
  }
  const std::string_view b64 = payload.substr(kPngPrefix.size());
  if (b64.size() > kMaxPngB64Len) {
    log(fmt::format("{}: payload too large ({})", tag, b64.size()));
    return std::nullopt;
  }
  auto bytes = decode_base64(b64);
  if (!bytes) {
    log(fmt::format("{}: bad base64", tag));
    return std::nullopt;
  }
  if (!bytes->starts_with(kPngSignature)) {
    log(fmt::format("{}: not a png image", tag));
    return std::nullopt;
  }
  return bytes;
}

// The first frame passes, and a later one must be at least the interval after the last accepted
// one. A dropped frame leaves the time untouched, so steady requests cannot postpone the next
// save. Callers pass separate time points, so saved and frozen frames do not hold each other back.
bool HostSession::frame_allowed(std::optional<Clock::TimePoint>& last, std::string_view tag) {
  const auto now = deps_.clock.now();
  if (last && now - *last < kFrameMinInterval) {
    log(fmt::format("{}: dropped (one frame per {} ms)", tag, kFrameMinInterval.count()));
    return false;
  }
  last = now;
  return true;
}

void HostSession::save_frame(std::string_view payload) {
  auto bytes = decode_png_data_url(payload, "save-frame");
  if (!bytes) return;
  // Asked after decoding, so a malformed payload does not use up the interval. A failure further
  // down does, since the time is already recorded.
  if (!frame_allowed(last_saved_frame_, "save-frame")) return;
  if (!deps_.files.pictures) {
    log("save-frame: no Pictures dir");
    return;
  }
  const fs::path dir = *deps_.files.pictures;
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) {
    log(fmt::format("save-frame: create_dir failed: {}", ec.message()));
    return;
  }
  const auto now = deps_.wall_clock.now();
  // The offset makes the stamp local time; zero-padded fields make names sort in time order.
  const CalendarTime t = calendar_time(now, deps_.wall_clock.utc_offset(now));
  const std::string stamp =
      fmt::format("{:04}{:02}{:02}-{:02}{:02}{:02}", t.year, t.month, t.day, t.hour, t.minute, t.second);
  // The first free name; "x" makes the open fail on anything already
  // there (a link included), so a name taken meanwhile is never overwritten.
  for (std::uint64_t n = 0;; ++n) {
    const fs::path path = dir / (n == 0 ? fmt::format("calyvane-{}.png", stamp)
                                        : fmt::format("calyvane-{}-{}.png", stamp, n));
    std::error_code exists_ec;
    // symlink_status looks at the link itself, so even a dangling link counts as a taken name.
    if (fs::exists(fs::symlink_status(path, exists_ec))) continue;
    std::FILE* f = std::fopen(path.c_str(), "wbx");
    if (!f) {
      // The name appeared between the check and the open, so the next number is tried; other
      // errors end the save.
      if (errno == EEXIST) continue;
      log(fmt::format("save-frame: write failed: {}", std::error_code(errno, std::generic_category()).message()));
      return;
    }
    const bool ok = std::fwrite(bytes->data(), 1, bytes->size(), f) == bytes->size();
    // Closed even after a short write, so the handle is released. Buffered data may fail only at
    // this point, so the close result counts too.
    const bool closed = std::fclose(f) == 0;
    if (!ok || !closed) {
      log("save-frame: write failed: short write");
      return;
    }
    log(fmt::format("save-frame: saved {} ({} bytes)", path.string(), bytes->size()));
    return;
  }
}

// The name depends only on the area, so each new frame replaces the previous one for the same
// area, whereas save_frame keeps them all.
void HostSession::save_frozen_frame(std::string_view payload) {
  auto bytes = decode_png_data_url(payload, "freeze-frame");
  if (!bytes) return;
  if (!frame_allowed(last_frozen_frame_, "freeze-frame")) return;
  std::error_code ec;
  fs::create_directories(deps_.files.freeze, ec);
  if (ec) {
    log(fmt::format("freeze-frame: create_dir failed: {}", ec.message()));
    return;
  }
  const std::string name = fmt::format("frame{}.png", frozen_frame_key(area_));
  // Replaced through a temporary file: the collector never reads half a
  // frame, and a link planted under the name is replaced, not followed.
  if (auto written = platform::write_file_atomically(deps_.files.freeze / name, *bytes); !written) {
    log(fmt::format("freeze-frame: write failed: {}", written.error().code.message()));
    return;
  }
  log(fmt::format("freeze-frame: {} ({} байт)", name, bytes->size()));
}

// An exited browser process ends the host at once, and an exited renderer gets one reload. Other
// kinds, or no kind, are only logged. The returns after exit_process matter where that call comes
// back, as a simulated desktop may.
void HostSession::on_process_failed(std::optional<std::int32_t> kind, bool have_view) {
  if (!kind) {
    log(fmt::format("WebView2 process failed ({}); recoverable — staying up", kind_text(0)));
    return;
  }
  if (*kind == static_cast<std::int32_t>(WebProcessFailure::BrowserExited)) {
    log(fmt::format("FATAL: WebView2 process failed ({}); exiting {} so the supervisor respawns", kind_text(*kind),
                    kHostExitWebProcess));
    deps_.desktop.exit_process(kHostExitWebProcess);
    return;
  }
  if (*kind == static_cast<std::int32_t>(WebProcessFailure::RenderExited)) {
    // This handler never resets the count, so a second renderer exit ends the host however long
    // after the first it comes.
    ++renderer_strikes_;
    if (renderer_strikes_ == 1) {
      log("renderer process died - reloading the page in place (watchdog covers a hang)");
      if (!have_view || !page_) {
        log("renderer died but no webview handle in the event; exiting");
        deps_.desktop.exit_process(kHostExitWebProcess);
        return;
      }
      // Success means only that the reload was accepted; whether the page draws again is left to
      // check_heartbeat.
      if (auto error = page_->reload()) {
        log(fmt::format("in-place Reload failed: {}; exiting", *error));
        deps_.desktop.exit_process(kHostExitWebProcess);
      }
      return;
    }
    log(fmt::format("FATAL: renderer died AGAIN after an in-place reload ({} strikes); exiting {} so the supervisor "
                    "respawns",
                    renderer_strikes_, kHostExitWebProcess));
    deps_.desktop.exit_process(kHostExitWebProcess);
    return;
  }
  log(fmt::format("WebView2 process failed ({}); recoverable — staying up", kind_text(*kind)));
}

}  // namespace calyvane::wallpaper
