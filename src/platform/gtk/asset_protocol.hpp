#pragma once
// The asset protocol ("asset://localhost/<percent-encoded path>"): local
// files a page may show (thumbnails, saved frames, videos), served only when
// the file, links resolved, lies inside the configured asset scope.
typedef struct _WebKitWebContext WebKitWebContext;

namespace calyvane::shell {

// Registers the scheme on the context when the configuration enables it
// (main thread, before any page loads).
void register_asset_protocol(WebKitWebContext* context);

}  // namespace calyvane::shell
