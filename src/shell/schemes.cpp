/*
 * Registers the local-content and IPC schemes with WebKit once, and routes each request to the
 * `SchemeHandler` stored in its web view's object data, or refuses it. `respond` copies a string
 * into a memory stream and passes it to `respond_with_stream`, which sets status, type, a no-store
 * header and any extra headers, then finishes the request. `serve_asset` answers from the embedded
 * table with a type chosen by extension.
 */
#include "shell/schemes.h"

#include <optional>

#include "common/error_texts.h"
#include "common/glib_handle.h"
#include "common/handle.h"
#include "context/app/assets.h"
#include "shell/compat.h"
#include "shell/ipc.h"
#include "shell/main_thread.h"

namespace quorvex {
namespace {

// The key of a web view's SchemeHandler in its object data.
constexpr const char* kHandlerKey = "quorvex-scheme-handler";

// Null when the request has no view or the view has no handler attached.
SchemeHandler* handler_of(WebKitURISchemeRequest* request) {
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  if (view == nullptr) return nullptr;
  return static_cast<SchemeHandler*>(g_object_get_data(G_OBJECT(view), kHandlerKey));
}

void on_local_request(WebKitURISchemeRequest* request, gpointer) {
  QUORVEX_ASSERT_MAIN_THREAD();
  // With no handler, the local scheme answers 404.
  if (SchemeHandler* handler = handler_of(request)) return handler->serve_local(request);
  respond(request, 404, "Not Found", "not found", "text/plain", {});
}

void on_ipc_request(WebKitURISchemeRequest* request, gpointer) {
  QUORVEX_ASSERT_MAIN_THREAD();
  if (SchemeHandler* handler = handler_of(request)) return handler->serve_ipc(request);
  // With no handler, the IPC scheme answers 403 with the IPC error body.
  respond(request, 403, "Forbidden", IpcOutcome::error(error_text::kIpcCallRefused).json, "application/json",
          {});
}

// Case-sensitive suffix match: "a.HTML" falls through to octet-stream.
std::string mime_for(std::string_view path) {
  if (path.ends_with(".html")) return "text/html";
  if (path.ends_with(".js")) return "text/javascript";
  if (path.ends_with(".css")) return "text/css";
  if (path.ends_with(".png")) return "image/png";
  if (path.ends_with(".svg")) return "image/svg+xml";
  return "application/octet-stream";
}

}  // namespace

void register_schemes() {
  QUORVEX_ASSERT_MAIN_THREAD();
  // A plain static flag is enough because the main-thread assertion above rules out concurrent
  // calls.
  static bool registered = false;
  if (registered) return;
  registered = true;
  WebKitWebContext* web = webkit_web_context_get_default();
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
  for (std::string_view scheme : {kLocalScheme, kIpcScheme}) {
    std::string s(scheme);
    // Both schemes are secure and CORS-enabled, so fetches between them follow CORS. The
    // Access-Control-Allow-Origin headers set on answers depend on this.
    webkit_security_manager_register_uri_scheme_as_secure(security, s.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, s.c_str());
  }
  webkit_web_context_register_uri_scheme(web, std::string(kLocalScheme).c_str(), &on_local_request, nullptr,
                                         nullptr);
  webkit_web_context_register_uri_scheme(web, std::string(kIpcScheme).c_str(), &on_ipc_request, nullptr,
                                         nullptr);
}

void attach_scheme_handler(WebKitWebView* view, SchemeHandler* handler) {
  // Stored without a reference or destroy notify, so the caller alone controls the handler's
  // lifetime.
  g_object_set_data(G_OBJECT(view), kHandlerKey, handler);
}

void respond_with_stream(WebKitURISchemeRequest* request, int status, const char* reason, GInputStream* body,
                         std::int64_t size, const std::string& content_type, const Headers& headers) {
  QUORVEX_ASSERT_MAIN_THREAD();
  // `adopt` takes over the new response's only reference.
  auto response = GObjectPtr<WebKitURISchemeResponse>::adopt(webkit_uri_scheme_response_new(body, size));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status), reason);
  webkit_uri_scheme_response_set_content_type(response.get(), content_type.c_str());
  Handle<SoupMessageHeaders, soup_message_headers_unref> h(
      soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE));
  soup_message_headers_append(h.get(), "Cache-Control", "no-store");
  for (const auto& [name, value] : headers) soup_message_headers_append(h.get(), name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), h.release());  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void respond(WebKitURISchemeRequest* request, int status, const char* reason, std::string body,
             const std::string& content_type, const Headers& headers) {
  auto size = static_cast<gint64>(body.size());
  // The bytes are copied and the copy is owned by the GBytes, so the stream does not depend on
  // `body`, which dies with this call.
  GBytesPtr bytes(g_bytes_new_take(g_memdup2(body.data(), body.size()), body.size()));
  auto stream = GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
  respond_with_stream(request, status, reason, stream.get(), size, content_type, headers);
}

void serve_asset(WebKitURISchemeRequest* request, const EmbeddedAssetTable& assets) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  // A null path skips the lookup and gets the 404.
  std::optional<std::string> body = path ? assets.get(path) : std::nullopt;
  if (!body) {
    respond(request, 404, "Not Found", "not found", "text/plain", {});
    return;
  }
  std::string type = mime_for(path);
  // "/index.html" becomes "text/html; charset=utf-8"; "logo.png" stays "image/png".
  if (type.starts_with("text/")) type += "; charset=utf-8";
  respond(request, 200, "OK", std::move(*body), type, {});
}

}  // namespace quorvex
