// The desktop background through GSettings (GIO): picture-uri (and its dark
// variant), picture-options and primary-color of org.gnome.desktop.background.
#include <gio/gio.h>

#include <algorithm>
#include <mutex>
#include <string_view>

#include "platform/desktop_wallpaper.hpp"

namespace calyvane::platform {

namespace {

using win::WinError;
using win::WinResult;

constexpr const char* kSchema = "org.gnome.desktop.background";
// The desktop's own settings kept as text and put back only where they
// differ: the pictures, their placement and the solid colour.
constexpr const char* kPictureKeys[] = {"picture-uri", "picture-uri-dark", "picture-options", "primary-color"};

struct PositionName {
  std::int32_t position;
  const char* option;
};
// Read both ways: position() looks up by option, set_position() by number. Each number and each
// option stands here once, so a position set is the one read back.
constexpr PositionName kPositions[] = {
    {win::kDwposCenter, "centered"}, {win::kDwposTile, "wallpaper"}, {win::kDwposStretch, "stretched"},
    {win::kDwposFit, "scaled"},      {win::kDwposFill, "zoom"},      {win::kDwposSpan, "spanned"},
};

// Takes ownership of a string GLib allocated: it is copied, then freed with g_free. Null gives an
// empty string.
std::string take_string(gchar* s) {
  std::string out = s ? s : "";
  g_free(s);
  return out;
}

WinError unsupported() {
  return WinError{win::kENotImpl, "unsupported: this desktop keeps no background in GSettings (org.gnome.desktop.background)"};
}

WinError bad_device() { return WinError{win::kEInvalidArg, "The parameter is incorrect."}; }

// Presents the single GSettings background as a desktop with one monitor. settings_ is set in the
// constructor and not changed after, so methods test it without the lock; while it is null, each
// method that returns a WinResult fails with unsupported(). mu_ then covers the reads and writes
// of the keys.
class GsettingsDesktopWallpaper final : public win::DesktopWallpaper {
 public:
  explicit GsettingsDesktopWallpaper(std::function<win::Rect()> bounds) : bounds_(std::move(bounds)) {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    // The schema is looked up first because g_settings_new ends the process when it is not
    // installed. TRUE also searches the parent sources.
    GSettingsSchema* schema = source ? g_settings_schema_source_lookup(source, kSchema, TRUE) : nullptr;
    if (!schema) return;  // every call answers "unsupported"
    has_dark_ = g_settings_schema_has_key(schema, "picture-uri-dark");
    has_options_ = g_settings_schema_has_key(schema, "picture-options");
    // The lookup returned a reference of its own; the settings object made next does not depend on
    // it.
    g_settings_schema_unref(schema);
    settings_ = g_settings_new(kSchema);
  }
  ~GsettingsDesktopWallpaper() override {
    if (settings_) g_object_unref(settings_);
  }

  // GSettings needs no setup per thread, so this succeeds even without the schema; open() is the
  // call that reports a missing one.
  std::int32_t co_initialize() override { return win::kSOk; }
  void co_uninitialize() override {}
  WinResult<void> open() override {
    if (!settings_) return std::unexpected(unsupported());
    return {};
  }
  void close() override {}

  WinResult<std::uint32_t> monitor_device_path_count() override {
    if (!settings_) return std::unexpected(unsupported());
    // One background spans the whole desktop, however many monitors there are, so index 0 is the
    // sole valid one.
    return 1u;
  }
  WinResult<std::string> monitor_device_path_at(std::uint32_t index) override {
    if (!settings_) return std::unexpected(unsupported());
    if (index != 0) return std::unexpected(bad_device());
    return std::string(kGsettingsBackgroundDevice);
  }
  WinResult<win::Rect> monitor_rect(const std::string& device_path) override {
    if (!settings_) return std::unexpected(unsupported());
    if (device_path != kGsettingsBackgroundDevice) return std::unexpected(bad_device());
    // The callback runs without mu_ held. A missing callback or an empty area ends in the error
    // below.
    win::Rect r = bounds_ ? bounds_() : win::Rect{};
    if (r.width() <= 0 || r.height() <= 0) return std::unexpected(WinError{win::kEFail, "no monitor is known"});
    return r;
  }
  WinResult<std::string> wallpaper(const std::string& device_path) override {
    if (!settings_) return std::unexpected(unsupported());
    if (device_path != kGsettingsBackgroundDevice) return std::unexpected(bad_device());
    std::lock_guard lock(mu_);
    // Under "none" the picture-uri key may still hold an earlier picture, since set_wallpaper("")
    // leaves it there; no picture is reported all the same.
    if (take_string(g_settings_get_string(settings_, "picture-options")) == "none") return std::string();
    const std::string uri = take_string(g_settings_get_string(settings_, "picture-uri"));
    if (uri.empty()) return std::string();
    gchar* path = g_filename_from_uri(uri.c_str(), nullptr, nullptr);
    if (!path) return uri;  // not a local file: kept as the desktop has it
    return take_string(path);
  }
  WinResult<void> set_wallpaper(const std::optional<std::string>& device_path, const std::string& image) override {
    if (!settings_) return std::unexpected(unsupported());
    if (device_path && *device_path != kGsettingsBackgroundDevice) return std::unexpected(bad_device());
    std::lock_guard lock(mu_);
    // An empty image takes the picture away through the placement alone; the URI keys stay as they
    // are.
    if (image.empty()) {
      set_if_differs("picture-options", "none");
      g_settings_sync();
      return {};
    }
    std::string uri;
    if (image.starts_with("/")) {
      GError* error = nullptr;
      // The conversion comes before any write, so a path that cannot be converted leaves the
      // settings untouched.
      gchar* u = g_filename_to_uri(image.c_str(), nullptr, &error);
      if (!u) {
        std::string message = error ? error->message : "not a file name";
        if (error) g_error_free(error);
        return std::unexpected(WinError{win::kEInvalidArg, message});
      }
      uri = take_string(u);
    } else {
      // wallpaper() returns a non-local URI unchanged, so what it returned can be passed back
      // here.
      uri = image;  // a URI kept from the desktop's own setting
    }
    g_settings_set_string(settings_, "picture-uri", uri.c_str());
    // Both keys get the same picture, so it shows in the light and the dark style. Writing a key
    // the schema lacks would end the process, hence the test.
    if (has_dark_) g_settings_set_string(settings_, "picture-uri-dark", uri.c_str());
    // With "none" still in place the new picture would stay hidden. Any other placement is the
    // user's choice and is kept.
    if (take_string(g_settings_get_string(settings_, "picture-options")) == "none")
      g_settings_set_string(settings_, "picture-options", "zoom");
    // GSettings writes are asynchronous; this blocks until they are handed over, so they are not
    // lost if the process ends soon after.
    g_settings_sync();
    return {};
  }
  WinResult<std::uint32_t> background_color() override {
    if (!settings_) return std::unexpected(unsupported());
    std::lock_guard lock(mu_);
    const std::string text = take_string(g_settings_get_string(settings_, "primary-color"));
    GdkRgb rgb;
    if (!parse_hex(text, rgb)) return std::unexpected(WinError{win::kEFail, "unreadable primary-color " + text});
    // Red sits in the lowest byte: "#3465a4" gives 52 + 101 * 256 + 164 * 65536 = 0xA46534.
    return rgb.r + rgb.g * 256u + rgb.b * 65536u;
  }
  WinResult<void> set_background_color(std::uint32_t c) override {
    if (!settings_) return std::unexpected(unsupported());
    std::lock_guard lock(mu_);
    // The user's own text stays as it is ("#3465A4", "#abc", the 16-bit
    // form, or the key at its default) whenever it already names this
    // colour: only a different colour is written.
    const std::string current = take_string(g_settings_get_string(settings_, "primary-color"));
    GdkRgb rgb;
    // Compared at 8 bits per channel, so a 16-bit colour that differs only in its low bytes counts
    // as equal. The top byte of c is ignored.
    if (parse_hex(current, rgb) && rgb.r + rgb.g * 256u + rgb.b * 65536u == (c & 0xFFFFFFu)) return {};
    const std::string text = fmt::format("#{:02x}{:02x}{:02x}", c & 0xFFu, (c >> 8) & 0xFFu, (c >> 16) & 0xFFu);
    g_settings_set_string(settings_, "primary-color", text.c_str());
    g_settings_sync();
    return {};
  }
  WinResult<std::int32_t> position() override {
    if (!settings_) return std::unexpected(unsupported());
    std::lock_guard lock(mu_);
    const std::string option = take_string(g_settings_get_string(settings_, "picture-options"));
    for (const auto& p : kPositions) {
      if (option == p.option) return p.position;
    }
    // "none" (no picture) has no position of its own to put back.
    return std::unexpected(WinError{win::kEFail, "no picture position: " + option});
  }
  // The picture keys and the colour as a GVariant text of an a{ss}: a set
  // picture writes both the light and the dark key, so both are kept to be
  // put back, and the colour keeps the form the user's desktop wrote.
  WinResult<std::string> picture_settings() override {
    if (!settings_) return std::unexpected(unsupported());
    std::lock_guard lock(mu_);
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a{ss}"));
    for (const char* key : kPictureKeys) {
      if (!has_key(key)) continue;
      gchar* value = g_settings_get_string(settings_, key);
      g_variant_builder_add(&b, "{ss}", key, value ? value : "");
      g_free(value);
    }
    // The builder returns a floating reference; sinking it makes it ours, to be released by the
    // unref below.
    GVariant* v = g_variant_ref_sink(g_variant_builder_end(&b));
    // FALSE prints no type annotation; the restore names the type itself when it parses.
    std::string out = take_string(g_variant_print(v, FALSE));
    g_variant_unref(v);
    return out;
  }
  WinResult<void> restore_picture_settings(const std::string& text) override {
    if (!settings_) return std::unexpected(unsupported());
    // Empty text holds nothing to put back, which counts as success.
    if (text.empty()) return {};
    GError* error = nullptr;
    // Parsed as a whole before any key is written: malformed text changes nothing.
    GVariant* v = g_variant_parse(G_VARIANT_TYPE("a{ss}"), text.c_str(), nullptr, nullptr, &error);
    if (!v) {
      std::string message = error ? error->message : "unreadable";
      g_clear_error(&error);
      return std::unexpected(WinError{win::kEInvalidArg, "unreadable picture settings: " + message});
    }
    std::lock_guard lock(mu_);
    GVariantIter it;
    g_variant_iter_init(&it, v);
    const gchar* key = nullptr;
    const gchar* value = nullptr;
    // "&s" lends pointers into v instead of copying, so v must outlive the loop.
    while (g_variant_iter_next(&it, "{&s&s}", &key, &value)) {
      // Only the kept keys, and each only when it differs.
      const bool known = std::ranges::any_of(kPictureKeys, [key](const char* k) { return std::string_view(k) == key; });
      if (!known || !has_key(key)) continue;
      set_if_differs(key, value);
    }
    g_variant_unref(v);
    g_settings_sync();
    return {};
  }

  // Writes the placement even when it is unchanged. A number outside kPositions gives the
  // invalid-argument error and writes nothing.
  WinResult<void> set_position(std::int32_t position) override {
    if (!settings_) return std::unexpected(unsupported());
    for (const auto& p : kPositions) {
      if (p.position != position) continue;
      std::lock_guard lock(mu_);
      g_settings_set_string(settings_, "picture-options", p.option);
      g_settings_sync();
      return {};
    }
    return std::unexpected(bad_device());
  }

 private:
  struct GdkRgb {
    std::uint32_t r = 0, g = 0, b = 0;
  };
  // "#rgb", "#rrggbb" or "#rrrrggggbbbb" (the forms desktops write).
  static bool parse_hex(const std::string& text, GdkRgb& out) {
    if (text.size() < 4 || text[0] != '#') return false;
    const std::size_t digits = text.size() - 1;
    // Together with the range of n this admits 3, 6, 9 or 12 digits.
    if (digits % 3 != 0) return false;
    const std::size_t n = digits / 3;
    if (n < 1 || n > 4) return false;
    std::uint32_t parts[3];
    for (std::size_t i = 0; i < 3; ++i) {
      std::uint32_t v = 0;
      for (std::size_t k = 0; k < n; ++k) {
        const char c = text[1 + i * n + k];
        std::uint32_t d;
        if (c >= '0' && c <= '9') d = static_cast<std::uint32_t>(c - '0');
        else if (c >= 'a' && c <= 'f') d = static_cast<std::uint32_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') d = static_cast<std::uint32_t>(c - 'A' + 10);
        else return false;
        v = v * 16 + d;
      }
      // Scale to 8 bits.
      if (n == 1) v = v * 17;
      else if (n == 3) v >>= 4;
      else if (n == 4) v >>= 8;
      parts[i] = v;
    }
    out = {parts[0], parts[1], parts[2]};
    return true;
  }

  std::function<win::Rect()> bounds_;
  GSettings* settings_ = nullptr;
  bool has_dark_ = false;
  bool has_options_ = false;
  // Makes each read-then-write one step among callers of this object; other programs can still
  // change the keys in between. It is not recursive.
  std::mutex mu_;

  // Writes a key only when its value differs: an unchanged key keeps its
  // own form, and one at its default stays a default.
  void set_if_differs(const char* key, const char* value) {
    if (take_string(g_settings_get_string(settings_, key)) != value) g_settings_set_string(settings_, key, value);
  }

  // Only the two keys probed in the constructor can be reported missing; the rest are taken to
  // come with the schema.
  bool has_key(std::string_view key) const {
    if (key == "picture-uri-dark") return has_dark_;
    if (key == "picture-options") return has_options_;
    return true;
  }
};

}  // namespace

// Returns an object even where the schema is missing; the caller learns of that from open().
std::shared_ptr<win::DesktopWallpaper> gsettings_desktop_wallpaper(std::function<win::Rect()> bounds) {
  return std::make_shared<GsettingsDesktopWallpaper>(std::move(bounds));
}

}  // namespace calyvane::platform
