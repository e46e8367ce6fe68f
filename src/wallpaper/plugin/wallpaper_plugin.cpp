/*
 * Answers the commands of the desktop-wallpaper plug-in: attaching, pinning and querying windows,
 * watching occlusion, and reading or changing the desktop's image. Each call runs as a pool task,
 * where the payload is first checked against a table of expected fields and then acted on through
 * the shared Wallpaper state or the DesktopImage. The branches rely on that check and read
 * required fields without testing for them again. Pinning and interactivity changes are handed on
 * to the main thread. Failures of every sort go back as text.
 */
#include "wallpaper/plugin/wallpaper_plugin.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <expected>
#include <fmt/format.h>
#include <vector>


namespace calyvane::wallpaper {

namespace {

using shell::CommandAnswer;
using json = nlohmann::json;

constexpr std::uint32_t kSpifUpdateIniFile = 0x01;
constexpr std::size_t kMaxPath = 260;

// The Opt kinds accept a missing field or null; the others demand a value of the right type.
enum class Field { Text, OptText, Bool, OptBool };

struct FieldSpec {
  std::string_view name;
  Field kind;
};

// The type name appears only in error texts. The order of the fields matters: a payload sent as an
// array is matched to them by position.
struct RequestSpec {
  std::string_view type;
  std::vector<FieldSpec> fields;
};

// Only the label is required. A missing monitor reaches attach() as no value, and a missing flag
// counts as false.
const RequestSpec kAttachRequest{"AttachRequest",
                                 {{"windowLabel", Field::Text},
                                  {"monitor", Field::OptText},
                                  {"forwardMouseInput", Field::OptBool},
                                  {"forwardKeyboardInput", Field::OptBool}}};
const RequestSpec kDetachRequest{"DetachRequest", {{"windowLabel", Field::Text}}};
const RequestSpec kPinRequest{"PinRequest", {{"windowLabel", Field::Text}}};
const RequestSpec kUnpinRequest{"UnpinRequest", {{"windowLabel", Field::Text}}};
const RequestSpec kWindowLabelRequest{"WindowLabelRequest", {{"windowLabel", Field::Text}}};
const RequestSpec kInteractiveRequest{"InteractiveRequest", {{"windowLabel", Field::Text}, {"interactive", Field::Bool}}};
const RequestSpec kWallpaperImageRequest{"WallpaperImageRequest", {{"path", Field::Text}}};

// Names a value the way the "invalid type" errors show it. The JSON library stores 5 as unsigned
// and -5 as signed, so both integer cases are needed for either to read as "integer".
std::string describe(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "unit value";
    case json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
    case json::value_t::number_integer: return fmt::format("integer `{}`", v.get<std::int64_t>());
    case json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case json::value_t::number_float: return fmt::format("floating point `{}`", v.get<double>());
    case json::value_t::string: return fmt::format("string \"{}\"", v.get<std::string>());
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "value";
  }
}

// The request's field values by name; absent optional fields are missing
// from the map. The error is the reason, without the command's prefix.
std::expected<std::map<std::string, json>, std::string> read_request(const RequestSpec& spec, const json& payload) {
  // An optional field given as null is left out of the map just like a missing one, so callers
  // have a single case to handle.
  std::map<std::string, json> out;
  // Gives the reason a value does not fit its field, or nothing when it does. Null passes only for
  // optional fields; for a required one it is a type error ("unit value"), not a missing field.
  auto check = [&](const FieldSpec& f, const json& v) -> std::optional<std::string> {
    const bool text = f.kind == Field::Text || f.kind == Field::OptText;
    const bool optional = f.kind == Field::OptText || f.kind == Field::OptBool;
    if (optional && v.is_null()) return std::nullopt;
    if (text && !v.is_string()) return fmt::format("invalid type: {}, expected a string", describe(v));
    if (!text && !v.is_boolean()) return fmt::format("invalid type: {}, expected a boolean", describe(v));
    return std::nullopt;
  };
  if (payload.is_object()) {
    // Walks the expected fields rather than the payload, so unknown keys are ignored and the first
    // bad field in table order is the one reported.
    for (const auto& f : spec.fields) {
      auto it = payload.find(std::string(f.name));
      if (it == payload.end()) continue;
      if (auto bad = check(f, *it)) return std::unexpected(*bad);
      if (!it->is_null()) out.emplace(f.name, *it);
    }
  } else if (payload.is_array()) {
    // An array must have a place for every field, optional ones included. For an attach, ["main",
    // null, true, null] gives windowLabel and forwardMouseInput and leaves out the other two.
    if (payload.size() != spec.fields.size()) {
      return std::unexpected(fmt::format("invalid length {}, expected struct {} with {} element{}", payload.size(),
                                         spec.type, spec.fields.size(), spec.fields.size() == 1 ? "" : "s"));
    }
    for (std::size_t i = 0; i < spec.fields.size(); ++i) {
      if (auto bad = check(spec.fields[i], payload[i])) return std::unexpected(*bad);
      if (!payload[i].is_null()) out.emplace(spec.fields[i].name, payload[i]);
    }
  } else {
    return std::unexpected(fmt::format("invalid type: {}, expected struct {}", describe(payload), spec.type));
  }
  // Catches required fields that an object payload left out. An array cannot fail here, since its
  // length and each of its values were already checked.
  for (const auto& f : spec.fields) {
    if ((f.kind == Field::Text || f.kind == Field::Bool) && !out.contains(std::string(f.name)))
      return std::unexpected(fmt::format("missing field `{}`", f.name));
  }
  return out;
}

// For commands with nothing to return: success answers null, failure the error's text.
CommandAnswer answer(const PluginResult<>& r) {
  if (r) return CommandAnswer::success(nullptr);
  return CommandAnswer::failure_text(r.error().text());
}

CommandAnswer answer_error(const WallpaperError& e) { return CommandAnswer::failure_text(e.text()); }

// Decodes UTF-8 by hand and expects well-formed input; it does not validate. Example: F0 9F 98 80
// decodes to 0x1F600, which is written as the pair D83D DE00.
std::u16string to_utf16(std::string_view s) {
  std::u16string out;
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    char32_t cp = c;
    int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    // Strips the length marker from the lead byte: the mask is 0x1F, 0x0F or 0x07 for one, two or
    // three following bytes.
    if (extra) cp = c & (0x3F >> extra);
    ++i;
    for (int k = 0; k < extra && i < s.size(); ++k, ++i) cp = (cp << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

// Strict UTF-16 to UTF-8; none on a lone surrogate.
std::optional<std::string> from_utf16(const std::vector<char16_t>& units) {
  std::string out;
  for (std::size_t i = 0; i < units.size(); ++i) {
    char32_t cp = units[i];
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      // A high surrogate needs a low one right behind it; the end of the input counts as a missing
      // partner.
      if (i + 1 >= units.size() || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF) return std::nullopt;
      // The increment also consumes the low half, so the loop does not meet it again as a lone
      // one. D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (units[++i] - 0xDC00);
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      return std::nullopt;
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

}  // namespace

// `windows` tells whether windows can be placed on the desktop at all: the dispatcher also passes
// true when only other_desktop is set. `image` covers the two entries that need the DesktopImage.
nlohmann::ordered_json wallpaper_capabilities(std::string_view platform, bool windows, bool image) {
  nlohmann::ordered_json caps;
  caps["platform"] = platform;
  for (const char* key : {"attach", "detach"}) caps[key] = windows;
  caps["reset"] = image;
  for (const char* key : {"pin", "unpin", "inputForwarding", "interactive", "occlusion"}) caps[key] = windows;
  caps["wallpaperImage"] = image;
  return caps;
}

// Judges the text alone and never touches the disk. Accepted is a drive letter, a colon and a
// separator, then plain steps ending in a known image extension; a path starting with two
// backslashes fails at the drive letter.
bool is_local_image_path(std::string_view path) {
  // The upper bound leaves room for a terminating zero within kMaxPath units. It counts UTF-8
  // bytes, of which well-formed text never has fewer than UTF-16 units.
  if (path.size() < 4 || path.size() >= kMaxPath) return false;
  if (!std::isalpha(static_cast<unsigned char>(path[0])) || path[1] != ':' || (path[2] != '\\' && path[2] != '/'))
    return false;
  if (path.find('\0') != std::string_view::npos) return false;
  // Alternate data streams and device names ride on further colons.
  if (path.find(':', 2) != std::string_view::npos) return false;
  std::size_t start = 3;
  // The bound includes path.size() so that a trailing separator yields one last empty step and is
  // refused: "C:\a\" has size 5, and start reaches 5 after the step "a".
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("\\/", start);
    if (end == std::string_view::npos) end = path.size();
    auto step = path.substr(start, end - start);
    if (step.empty() || step == "." || step == "..") return false;
    start = end + 1;
  }
  auto dot = path.rfind('.');
  if (dot == std::string_view::npos) return false;
  // A dot in a folder name does no harm: "C:\a.b\c" gives "b\c", which matches no entry.
  std::string ext(path.substr(dot + 1));
  std::ranges::transform(ext, ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  static constexpr std::array<std::string_view, 12> kImageExtensions = {
      "jpg", "jpeg", "jpe", "jfif", "png", "bmp", "dib", "gif", "tif", "tiff", "wdp", "heic"};
  return std::ranges::find(kImageExtensions, ext) != kImageExtensions.end();
}

// `image` may be null; reset and the two image commands then answer "unsupported".
WallpaperPlugin::WallpaperPlugin(WallpaperDeps deps, std::shared_ptr<win::DesktopImage> image)
    : state_(std::make_shared<Wallpaper>(std::move(deps))), image_(std::move(image)) {}

void WallpaperPlugin::setup(shell::Shell& shell) {
  state_->set_shell(&shell);
  // Keys typed on the desktop go to the first keyboard target directly once
  // it has the focus.
  state_->set_focus_callback([&shell](const std::string& label) {
    // A label without a window is skipped, and a failed focus change is ignored. The callback
    // holds a reference to the shell, which must outlive it.
    if (auto w = shell.window(label)) (void)w->set_focus();
  });
  shell.state().manage(state_);
}

void WallpaperPlugin::handle(shell::Shell& shell, shell::PluginCall call) {
  shell.pools().spawn(
      [this, &shell, call = std::move(call)] {
        // The task uses this plug-in and the shell by reference, so both must still exist when it
        // runs. Each path sends exactly one reply.
        auto out = dispatch_wallpaper_command(shell, call.command, call.args);
        if (!out) {
          call.reply.send(CommandAnswer::failure_text(fmt::format("command {} not found", call.command)));
          return;
        }
        call.reply.send(std::move(*out));
      },
      "plugin:wallpaper|" + call.command);
}

// Returns no value only for an unknown command, which handle() reports as not found; a known
// command that fails still returns an answer.
std::optional<CommandAnswer> WallpaperPlugin::dispatch_wallpaper_command(shell::Shell& shell,
                                                                         const std::string& command,
                                                                         const json& args) {
  static const std::map<std::string, const RequestSpec*, std::less<>> kRequests = {
      {"attach", &kAttachRequest},          {"detach", &kDetachRequest},
      {"pin", &kPinRequest},                {"unpin", &kUnpinRequest},
      {"is_attached", &kWindowLabelRequest}, {"is_pinned", &kWindowLabelRequest},
      {"set_interactive", &kInteractiveRequest}, {"set_wallpaper_image", &kWallpaperImageRequest}};
  // Commands without a payload; whatever arguments come with them are not looked at.
  static const std::array<std::string_view, 5> kBare = {"reset", "capabilities", "get_wallpaper_image",
                                                        "start_occlusion_monitor", "stop_occlusion_monitor"};
  std::map<std::string, json> req;
  if (auto spec = kRequests.find(command); spec != kRequests.end()) {
    if (!args.is_object() || !args.contains("payload"))
      return CommandAnswer::failure_text(fmt::format("command {} missing required key payload", command));
    auto read = read_request(*spec->second, args.at("payload"));
    if (!read)
      return CommandAnswer::failure_text(
          fmt::format("invalid args `payload` for command `{}`: {}", command, read.error()));
    req = std::move(*read);
  } else if (std::ranges::find(kBare, command) == kBare.end()) {
    return std::nullopt;
  }
  // at() throws on an absent key, so this is only for required fields, or after a contains() test
  // as for monitor.
  auto text = [&](const char* k) { return req.at(k).get<std::string>(); };
  auto flag = [&](const char* k) { return req.contains(k) && req.at(k).get<bool>(); };
  auto& st = *state_;

  if (command == "attach") {
    std::optional<std::string> monitor;
    if (req.contains("monitor")) monitor = text("monitor");
    return answer(st.attach(shell, text("windowLabel"), monitor, flag("forwardMouseInput"), flag("forwardKeyboardInput")));
  }
  if (command == "detach") return answer(st.detach(shell, text("windowLabel")));
  if (command == "is_attached") return CommandAnswer::success(st.is_attached(text("windowLabel")));
  if (command == "is_pinned") return CommandAnswer::success(st.is_pinned(text("windowLabel")));
  if (command == "capabilities")
    return CommandAnswer::success(json::parse(
        wallpaper_capabilities(st.deps().desktop ? "windows" : st.deps().platform_name,
                               st.deps().desktop || st.deps().other_desktop, image_ != nullptr)
            .dump()));
  // Clears the image by passing no path. Any nonzero result counts as success here, and the error
  // code is read straight after the failed call, before another call can replace it.
  if (command == "reset") {
    if (!image_) return answer_error(WallpaperError::unsupported("reset", st.deps().platform_name + " has no Windows desktop wallpaper"));
    if (image_->set_desk_wallpaper(std::nullopt, false) != 0) return CommandAnswer::success(nullptr);
    return answer_error(WallpaperError::windows_last_error(image_->last_error()));
  }
  if (command == "set_wallpaper_image") {
    if (!image_)
      return answer_error(
          WallpaperError::unsupported("wallpaperImage", st.deps().platform_name + " has no Windows desktop wallpaper"));
    const auto path = text("path");
    // The path comes from a page: only a local image file may become the
    // desktop's wallpaper, never a network share or a device.
    if (!is_local_image_path(path))
      return answer_error(WallpaperError::wallpaper_image("not a local absolute image path"));
    if (image_->set_desk_wallpaper(to_utf16(path), true) == 1) return CommandAnswer::success(nullptr);
    return answer_error(WallpaperError::wallpaper_image(os_error_text(image_->last_error())));
  }
  if (command == "get_wallpaper_image") {
    if (!image_)
      return answer_error(
          WallpaperError::unsupported("wallpaperImage", st.deps().platform_name + " has no Windows desktop wallpaper"));
    // Starts zero-filled and is converted whole, so the text comes out with trailing zeros, which
    // are stripped before answering; a buffer left all zero ends as an empty string.
    std::vector<char16_t> buffer(kMaxPath, 0);
    if (image_->get_desk_wallpaper(buffer) != 1)
      return answer_error(WallpaperError::wallpaper_image(os_error_text(image_->last_error())));
    auto utf8 = from_utf16(buffer);
    if (!utf8) return answer_error(WallpaperError::wallpaper_image("invalid utf-16: lone surrogate found"));
    while (!utf8->empty() && utf8->back() == '\0') utf8->pop_back();
    return CommandAnswer::success(*utf8);
  }
  if (command == "set_interactive") {
    const auto label = text("windowLabel");
    // Looked up before the platform check, so an unknown label is reported as such even where
    // interactivity is unsupported.
    auto window = st.window_by_label(shell, label);
    if (!window) return answer_error(window.error());
    if (auto ok = st.require_desktop("interactive"); !ok) return answer(ok);
    const bool interactive = flag("interactive");
    auto w = *window;
    // The closure borrows w and interactive from this frame, so it must have finished by the time
    // on_main_thread returns.
    return answer(st.on_main_thread(shell, [&] { return st.set_interactive_window(*w, interactive); }));
  }
  if (command == "pin" || command == "unpin") {
    const auto label = text("windowLabel");
    auto window = st.window_by_label(shell, label);
    if (!window) return answer_error(window.error());
    const bool pin = command == "pin";
    if (auto ok = st.require_desktop(command); !ok) return answer(ok);
    auto w = *window;
    auto done = st.on_main_thread(shell, [&] { return pin ? st.pin_window(*w) : st.unpin_window(*w); });
    if (!done) return answer(done);
    // The pinned state is recorded only after the window change succeeded, and the event goes out
    // only when set_pinned returns true. The command answers success either way.
    if (st.set_pinned(label, pin)) emit_window_event(shell, pin ? kEventPinned : kEventUnpinned, label);
    return CommandAnswer::success(nullptr);
  }
  if (command == "start_occlusion_monitor") {
    if (auto ok = st.require_desktop("occlusion"); !ok) return answer(ok);
    st.start_occlusion_monitor(shell);
    return CommandAnswer::success(nullptr);
  }
  // Unlike the start, this has no desktop check, so stopping succeeds on every platform.
  if (command == "stop_occlusion_monitor") {
    st.stop_occlusion_monitor();
    return CommandAnswer::success(nullptr);
  }
  // Not reached while every name in the two tables has a branch above; a name added without one
  // would be answered as not found.
  return std::nullopt;
}

}  // namespace calyvane::wallpaper
