/*
 * Turns the manifest's JSON text into typed fields and keeps one parsed result for the life of the
 * process. Keys read with at() are required: a missing one or a wrong type throws, and no partly
 * filled manifest is returned. Keys read with value() take the given default when absent.
 */
#include "manifest/app_manifest.hpp"

#include "manifest/manifest_text.hpp"

namespace calyvane::manifest {

AppManifest parse_app_manifest(std::string_view text) {
  AppManifest m;
  m.raw = nlohmann::json::parse(text);
  const auto& j = m.raw;
  m.product_name = j.at("productName").get<std::string>();
  m.version = j.at("version").get<std::string>();
  m.identifier = j.at("identifier").get<std::string>();
  m.dev_url = j.at("build").at("devUrl").get<std::string>();
  for (const auto& w : j.at("app").at("windows")) {
    m.windows.push_back(WindowConfig{
        .label = w.at("label").get<std::string>(),
        .url = w.at("url").get<std::string>(),
        .title = w.at("title").get<std::string>(),
        .width = w.at("width").get<double>(),
        .height = w.at("height").get<double>(),
        .transparent = w.value("transparent", false),
        .visible = w.value("visible", true),
        .decorations = w.value("decorations", true),
    });
  }
  const auto& security = j.at("app").at("security");
  for (const auto& d : security.at("csp")) {
    // Each directive is a two-element array, name then sources. An object would lose the policy
    // order, because the plain JSON type sorts its keys.
    m.csp.emplace_back(d.at(0).get<std::string>(), d.at(1).get<std::vector<std::string>>());
  }
  m.style_nonce_placeholder = security.at("styleNoncePlaceholder").get<std::string>();
  const auto& asset = security.at("assetProtocol");
  m.asset_protocol_enabled = asset.value("enable", false);
  m.asset_scope = asset.at("scope").get<std::vector<std::string>>();
  const auto& updater = j.at("plugins").at("updater");
  m.updater.endpoints = updater.at("endpoints").get<std::vector<std::string>>();
  m.updater.pubkey = updater.at("pubkey").get<std::string>();
  m.updater.install_mode = updater.at("windows").at("installMode").get<std::string>();
  return m;
}

const AppManifest& app_manifest() {
  // Initialised once even when several threads arrive together; if the parser throws, the next
  // call tries again.
  static const AppManifest manifest = parse_app_manifest(app_manifest_text());
  return manifest;
}

}  // namespace calyvane::manifest
