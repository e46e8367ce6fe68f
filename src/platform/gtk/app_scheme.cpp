/*
 * Answers requests for the application's own scheme from memory. Registration hands the web
 * context a heap copy of the page function; each request goes to that function when it is set and
 * to the built-in pages otherwise. Both ways build their response in the same helper, and a path
 * unknown to the built-in pages ends in a not-found error.
 */
#include "platform/gtk/app_scheme.hpp"

#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <string>

#include "logging/log.hpp"
#include "platform/gtk/builtin_page.hpp"
#include "platform/gtk/gtk_shell.hpp"

namespace calyvane::shell {

namespace {

void finish(WebKitURISchemeRequest* request, const PageFile& file, int status = 200) {
  // g_bytes_new copies the body, so the caller may pass a temporary. The unrefs below drop only
  // this function's references: the stream keeps the bytes and the response keeps the stream.
  GBytes* bytes = g_bytes_new(file.body.data(), file.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(file.body.size()));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, file.mime_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (!file.content_security_policy.empty()) {
    soup_message_headers_append(headers, "Content-Security-Policy", file.content_security_policy.c_str());
  }
  // The headers replace what the response says of itself: the type goes in
  // again, or the page's scripts and styles would be refused.
  soup_message_headers_append(headers, "Content-Type", file.mime_type.c_str());
  // Holds WebKit to the declared type instead of one guessed from the content.
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

using AppPageFn = std::function<PageAnswer(std::string_view path)>;

void on_app_request(WebKitURISchemeRequest* request, gpointer data) {
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  // A null or empty path counts as "/", which the built-in pages answer with their HTML.
  const std::string path = raw_path && *raw_path ? raw_path : "/";
  // The built front end when the program carries one; the placeholder page
  // when it was built without it.
  const auto& app_page = *static_cast<const AppPageFn*>(data);
  if (app_page) {
    auto served = app_page(path);
    finish(request, {served.mime_type, std::move(served.body), std::move(served.content_security_policy)},
           served.status);
    return;
  }
  if (auto file = builtin_page_file(path)) {
    finish(request, *file);
    return;
  }
  log::debug("SHELL", "no such page file", {{"path", path}});
  GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", path.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

}  // namespace

void register_app_scheme(WebKitWebContext* context, AppPageFn app_page) {
  const std::string scheme(kAppScheme);
  // Requests arrive after this call has returned, so the function must live on the heap; WebKit
  // runs the deleter when it drops the registration.
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_app_request, new AppPageFn(std::move(app_page)),
                                         [](gpointer p) { delete static_cast<AppPageFn*>(p); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Pages of a secure scheme are treated like https ones, without mixed-content warnings.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
}

}  // namespace calyvane::shell
