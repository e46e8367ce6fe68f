#pragma once
// The application's static configuration: identity, the declared window,
// the content security policy, the asset-protocol scope and the updater's
// settings. Parsed once from the compiled-in JSON.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace calyvane::manifest {

struct WindowConfig {
  std::string label;
  std::string url;
  std::string title;
  double width = 0;
  double height = 0;
  bool transparent = false;
  bool visible = true;
  bool decorations = true;
};

struct UpdaterConfig {
  std::vector<std::string> endpoints;
  std::string pubkey;
  std::string install_mode;
};

struct AppManifest {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string dev_url;
  std::vector<WindowConfig> windows;
  // Directive name and its sources, in policy order.
  std::vector<std::pair<std::string, std::vector<std::string>>> csp;
  std::string style_nonce_placeholder;
  bool asset_protocol_enabled = false;
  std::vector<std::string> asset_scope;
  UpdaterConfig updater;
  nlohmann::json raw;
};

// The compiled-in manifest. Parsed on first use; the text is part of the
// build and is checked by the tests, so a parse failure is a build defect
// and throws.
const AppManifest& app_manifest();

AppManifest parse_app_manifest(std::string_view text);

}  // namespace calyvane::manifest
