#pragma once
// Which page a wallpaper host shows and the URL it loads: the bundled page
// from the page folder, a loopback development server, or the explainer
// page when neither is there.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "wallpaper/host/host_options.hpp"

namespace calyvane::wallpaper {

inline constexpr std::string_view kKindDevServer = "dev-server";
inline constexpr std::string_view kKindBundledDir = "bundled-dir";
inline constexpr std::string_view kKindExplainer = "explainer (no dev server, no dist)";
// The bundled page's address; the host serves it from the page folder only.
inline constexpr std::string_view kBundledPageUrl = "calyvane://wallpaper/wallpaper.html";
inline constexpr std::string_view kBundledHost = "wallpaper";
inline constexpr std::string_view kDevServerUrl = "http://127.0.0.1:1421/wallpaper.html";

struct PageSource {
  std::string kind;
  std::string url;                         // with its query
  std::optional<std::string> map_folder;   // the page folder, for the bundled page only
  bool explainer = false;                  // show the explainer page instead of loading the URL
};

// Letters, digits and "-._~" kept; every other byte as %XX (upper case).
std::string percent_encode(std::string_view text);

// For an "http://" URL on 127.0.0.1, [::1] or the loopback name: its host
// and port; otherwise none.
std::optional<std::string> loopback_authority(std::string_view url);

// Answers whether something listens at a loopback authority.
using ReachableProbe = std::function<bool(const std::string& authority)>;

// Chooses the source and builds the URL with seed, quality and salt.
// `quality`: the settings file's scene.quality when it is a non-empty text
// other than "auto". A --wallpaper-url= that is not a loopback URL is
// refused (only a local development server may stand in for the bundled
// page) and treated like an absent one.
PageSource choose_page_source(const HostOptions& options, const std::optional<std::string>& quality,
                              const ReachableProbe& reachable);

// scene.quality from the settings file text, as choose_page_source wants it.
std::optional<std::string> read_scene_quality(const std::optional<std::string>& settings_path);

// The page shown when the development server does not answer.
std::string explainer_html(std::string_view url);

}  // namespace calyvane::wallpaper
