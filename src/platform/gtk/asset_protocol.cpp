/*
 * Serves local files to pages through the "asset" scheme and starts the loopback media server
 * behind the same permission check. A request's path is decoded, checked against the scope, opened
 * and streamed from disk. Where WebKit can carry request and response headers, a bounded stream
 * cuts the answer to the byte range asked for. The scheme handler and the media server each own a
 * copy of the page settings, so neither depends on the caller's object.
 */
#include "platform/gtk/asset_protocol.hpp"

#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/byte_range.hpp"
#include "core/mime_type.hpp"
#include "logging/log.hpp"

#if WEBKIT_CHECK_VERSION(2, 36, 0)
// The request's headers and the response object that carries ours exist from WebKitGTK 2.36 on;
// older versions take the plain whole-file answer at the end of on_asset_request.
#define CALYVANE_ASSET_RANGES 1
#else
#define CALYVANE_ASSET_RANGES 0
#endif

namespace calyvane::shell {

namespace {

void refuse(WebKitURISchemeRequest* request, GIOErrorEnum code, const char* what) {
  GError* error = g_error_new_literal(G_IO_ERROR, code, what);
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

#if CALYVANE_ASSET_RANGES

// A stream that ends after a given number of bytes of the stream under it:
// WebKit reads a scheme's answer to its end, and a byte range of a video
// must stop where the range does without the file being read into memory.
struct BoundedInputStream {
  // Must stay the first member: GObject casts between the instance and its parent type rely on
  // both starting at the same address.
  GFilterInputStream parent;
  // Bytes still to be handed out, lowered by what each read really delivered.
  guint64 remaining;
};
struct BoundedInputStreamClass {
  GFilterInputStreamClass parent_class;
};

GType bounded_input_stream_get_type();
// Defines bounded_input_stream_get_type and expects the class_init and init functions below under
// exactly these names.
G_DEFINE_TYPE(BoundedInputStream, bounded_input_stream, G_TYPE_FILTER_INPUT_STREAM)

gssize bounded_read(GInputStream* stream, void* buffer, gsize count, GCancellable* cancellable,
                    GError** error) {
  auto* self = reinterpret_cast<BoundedInputStream*>(stream);
  // Zero means end of stream in GIO, so the reader stops here although the file may go on.
  if (self->remaining == 0) return 0;
  // With 1000 bytes remaining and a buffer of 4096, at most 1000 are asked for, so the count can
  // never pass below zero.
  if (count > self->remaining) count = static_cast<gsize>(self->remaining);
  GInputStream* base = g_filter_input_stream_get_base_stream(G_FILTER_INPUT_STREAM(stream));
  const gssize read = g_input_stream_read(base, buffer, count, cancellable, error);
  // A short read lowers the count by its own size only; an error (-1) or an early end of the file
  // leaves it as it is.
  if (read > 0) self->remaining -= static_cast<guint64>(read);
  return read;
}

void bounded_input_stream_class_init(BoundedInputStreamClass* klass) {
  // GInputStream's default asynchronous read goes through read_fn too, so this one override bounds
  // both kinds of read.
  G_INPUT_STREAM_CLASS(klass)->read_fn = bounded_read;
}

// A new stream yields nothing until bounded_input_stream_new sets its length.
void bounded_input_stream_init(BoundedInputStream* self) { self->remaining = 0; }

GInputStream* bounded_input_stream_new(GInputStream* base, guint64 length) {
  // The wrapper takes its own reference to the base stream, so the caller still has to drop its
  // own; closing the wrapper closes the base.
  auto* self = static_cast<BoundedInputStream*>(
      g_object_new(bounded_input_stream_get_type(), "base-stream", base, "close-base-stream", TRUE, nullptr));
  self->remaining = length;
  return G_INPUT_STREAM(self);
}

// Answers with the byte range the request asks for (a media element needs
// them to play), or the whole file.
void finish_with_range(WebKitURISchemeRequest* request, GFileInputStream* file_stream, std::uint64_t size,
                       const std::string& type) {
  SoupMessageHeaders* request_headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* range_header = request_headers ? soup_message_headers_get_one(request_headers, "Range") : nullptr;
  const auto answer = answer_byte_range(
      range_header ? std::optional<std::string_view>(range_header) : std::nullopt, size);

  // The seek must come before the wrapping, as the bounded stream only counts bytes and knows no
  // position. An answer with offset 100 and length 100 seeks to byte 100 and ends after byte 199.
  if (answer.offset > 0 &&
      !g_seekable_seek(G_SEEKABLE(file_stream), static_cast<goffset>(answer.offset), G_SEEK_SET, nullptr, nullptr)) {
    return refuse(request, G_IO_ERROR_FAILED, "cannot be read");
  }
  GInputStream* body = bounded_input_stream_new(G_INPUT_STREAM(file_stream), answer.length);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(body, static_cast<gint64>(answer.length));
  g_object_unref(body);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // Tells the media player that it may ask for ranges, which it needs for jumping within a video.
  soup_message_headers_append(headers, "Accept-Ranges", "bytes");
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  soup_message_headers_append(headers, "Content-Length", std::to_string(answer.length).c_str());
  if (!answer.content_range.empty()) {
    soup_message_headers_append(headers, "Content-Range", answer.content_range.c_str());
  }
  // The response takes the headers over.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

#endif

void on_asset_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto& pages = *static_cast<const PageServing*>(data);
  // The page encodes the whole path as one component: decode it once.
  const char* raw = webkit_uri_scheme_request_get_path(request);
  std::string encoded = raw ? raw : "";
  // Only the one slash that separates host and path is dropped: "/%2Fhome%2Fu%2Fa.mp4" becomes
  // "%2Fhome%2Fu%2Fa.mp4" and decodes to "/home/u/a.mp4".
  if (!encoded.empty() && encoded.front() == '/') encoded.erase(0, 1);
  gchar* decoded = g_uri_unescape_string(encoded.c_str(), nullptr);
  // Null comes back for a broken escape and for an encoded NUL byte.
  if (!decoded) return refuse(request, G_IO_ERROR_INVALID_ARGUMENT, "malformed path");
  const std::filesystem::path file(decoded);
  g_free(decoded);

  if (!asset_path_allowed(pages, file)) {
    return refuse(request, G_IO_ERROR_PERMISSION_DENIED, "outside the asset scope");
  }
  std::error_code ec;
  const auto size = std::filesystem::file_size(file, ec);
  GFile* gfile = g_file_new_for_path(file.c_str());
  // When the size could not be read, the open is skipped, and both failures get the same not-found
  // answer.
  GFileInputStream* stream = ec ? nullptr : g_file_read(gfile, nullptr, nullptr);
  g_object_unref(gfile);
  if (!stream) return refuse(request, G_IO_ERROR_NOT_FOUND, "cannot be read");
  const std::string type(mime_type_for(file.string()));
#if CALYVANE_ASSET_RANGES
  finish_with_range(request, stream, static_cast<std::uint64_t>(size), type);
#else
  // Without response headers the whole file is the only answer (a video
  // element may then refuse it).
  webkit_uri_scheme_request_finish(request, G_INPUT_STREAM(stream), static_cast<gint64>(size), type.c_str());
#endif
  // Drops the handler's own reference; the response holds the stream for as long as it is being
  // read.
  g_object_unref(stream);
}

}  // namespace

bool asset_path_allowed(const PageServing& pages, const std::filesystem::path& file) {
  // The scope function is tested before it is called, so settings without one refuse every file.
  if (!file.is_absolute() || !pages.asset_scope_allows || !pages.asset_scope_allows(file)) {
    log::warn("SHELL", "asset request outside the asset scope", {{"path", file.string()}});
    return false;
  }
  return true;
}

void register_asset_protocol(WebKitWebContext* context, const PageServing& pages) {
  if (!pages.asset_protocol) return;
  webkit_web_context_register_uri_scheme(context, "asset", on_asset_request, new PageServing(pages),
                                         [](gpointer p) { delete static_cast<PageServing*>(p); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "asset");
  // The application's pages come from another scheme, which makes their requests here
  // cross-origin.
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "asset");
}

std::unique_ptr<MediaServer> start_media_server(const PageServing& pages) {
  if (!pages.asset_protocol) return nullptr;
  MediaServerOptions options;
  // Captured by value, because the server goes on asking after this function has returned.
  options.allows = [pages](const std::filesystem::path& file) { return asset_path_allowed(pages, file); };
  options.mime_type = [](const std::filesystem::path& file) {
    return std::string(mime_type_for(file.string()));
  };
  auto server = MediaServer::start(std::move(options));
  if (!server) log::warn("SHELL", "the media server cannot listen on the loopback address");
  return server;
}

}  // namespace calyvane::shell
