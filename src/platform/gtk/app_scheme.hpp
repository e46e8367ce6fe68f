#pragma once
// The application's own URI scheme ("calyvane://localhost/<path>"): the
// pages and their files, served from the program itself.
typedef struct _WebKitWebContext WebKitWebContext;

namespace calyvane::shell {

// Registers the scheme on the context (main thread, before any page loads).
void register_app_scheme(WebKitWebContext* context);

}  // namespace calyvane::shell
