// Every GTK and WebKitGTK version check of the shell lives here.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string_view>

#if !GTK_CHECK_VERSION(3, 24, 0)
#error "the shell needs GTK 3.24 or newer"
#endif
// Scheme requests with method and headers, scheme responses with status and headers, and
// evaluate_javascript all exist from 2.40 on.
#if !WEBKIT_CHECK_VERSION(2, 40, 0)
#error "the shell needs WebKitGTK 2.40 or newer"
#endif

namespace quorvex::compat {

// Runs a script in the top frame's main world; the result is dropped.
inline void run_script(WebKitWebView* view, std::string_view script) {
  webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

// The request's headers and method as the engine sent them.
inline SoupMessageHeaders* request_headers(WebKitURISchemeRequest* request) {
  return webkit_uri_scheme_request_get_http_headers(request);
}
inline const char* request_method(WebKitURISchemeRequest* request) {
  return webkit_uri_scheme_request_get_http_method(request);
}
}  // namespace quorvex::compat
