#pragma once
// The application's own URI scheme ("calyvane://localhost/<path>"): the
// pages and their files, served from the program itself.
#include "platform/shell/desktop_shell.hpp"

typedef struct _WebKitWebContext WebKitWebContext;

namespace calyvane::shell {

// Registers the scheme on the context (main thread, before any page loads);
// `app_page` answers the requests, or the placeholder pages when it is empty.
void register_app_scheme(WebKitWebContext* context, std::function<PageAnswer(std::string_view path)> app_page);

}  // namespace calyvane::shell
