#include "platform/gtk/asset_protocol.hpp"

#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <string>

#include "manifest/app_manifest.hpp"
#include "manifest/asset_scope.hpp"
#include "assets/asset_response.hpp"
#include "logging/log.hpp"

namespace calyvane::shell {

namespace {

void refuse(WebKitURISchemeRequest* request, GIOErrorEnum code, const char* what) {
  GError* error = g_error_new_literal(G_IO_ERROR, code, what);
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void on_request(WebKitURISchemeRequest* request, gpointer) {
  // The page encodes the whole path as one component: decode it once.
  const char* raw = webkit_uri_scheme_request_get_path(request);
  std::string encoded = raw ? raw : "";
  if (!encoded.empty() && encoded.front() == '/') encoded.erase(0, 1);
  gchar* decoded = g_uri_unescape_string(encoded.c_str(), nullptr);
  if (!decoded) return refuse(request, G_IO_ERROR_INVALID_ARGUMENT, "malformed path");
  const std::filesystem::path file(decoded);
  g_free(decoded);

  // The scope is read afresh for each request: the folders follow the
  // environment and may appear while the application runs.
  const auto scope = manifest::AssetScope::from_manifest(manifest::user_asset_roots());
  if (!file.is_absolute() || !scope.allows(file)) {
    log::warn("SHELL", "asset request outside the asset scope", {{"path", file.string()}});
    return refuse(request, G_IO_ERROR_PERMISSION_DENIED, "outside the asset scope");
  }
  std::error_code ec;
  const auto size = std::filesystem::file_size(file, ec);
  GFile* gfile = g_file_new_for_path(file.c_str());
  GFileInputStream* stream = ec ? nullptr : g_file_read(gfile, nullptr, nullptr);
  g_object_unref(gfile);
  if (!stream) return refuse(request, G_IO_ERROR_NOT_FOUND, "cannot be read");
  const std::string type(assets::mime_type_for(file.string()));
  webkit_uri_scheme_request_finish(request, G_INPUT_STREAM(stream), static_cast<gint64>(size), type.c_str());
  g_object_unref(stream);
}

}  // namespace

void register_asset_protocol(WebKitWebContext* context) {
  if (!manifest::app_manifest().asset_protocol_enabled) return;
  webkit_web_context_register_uri_scheme(context, "asset", on_request, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "asset");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "asset");
}

}  // namespace calyvane::shell
