#pragma once
// The asset protocol ("asset://localhost/<percent-encoded path>"): local
// files a page may show (thumbnails, saved frames, videos), served only when
// the file, links resolved, lies inside the configured asset scope.
#include <filesystem>
#include <memory>

#include "core/media_server.hpp"
#include "platform/shell/desktop_shell.hpp"

typedef struct _WebKitWebContext WebKitWebContext;

namespace calyvane::shell {

// True when a page may be given `file`: an absolute path that, links
// resolved, lies inside the asset scope (the application's check, asked on
// each call). The asset scheme and the loopback media server both ask this
// one question.
bool asset_path_allowed(const PageServing& pages, const std::filesystem::path& file);

// Registers the scheme on the context when the application enables it
// (main thread, before any page loads).
void register_asset_protocol(WebKitWebContext* context, const PageServing& pages);

// The loopback server that hands the same files to the web view's media
// player, which plays only http(s) addresses; null when the asset protocol
// is off or the socket cannot be opened (the page then keeps the scheme).
std::unique_ptr<MediaServer> start_media_server(const PageServing& pages);

}  // namespace calyvane::shell
