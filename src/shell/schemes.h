// The shell's two URI schemes and the answers to their requests. WebKit keeps a scheme's handler
// for the life of the process, so the schemes are registered once; each request goes to the
// handler attached to the web view that made it. Main thread only, like every function here.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using GInputStream = struct _GInputStream;
using WebKitURISchemeRequest = struct _WebKitURISchemeRequest;
using WebKitWebView = struct _WebKitWebView;

namespace quorvex {

class EmbeddedAssetTable;

inline constexpr std::string_view kLocalScheme = "quorvex-app";
inline constexpr std::string_view kIpcScheme = "quorvex-ipc";

// Serves the scheme requests of the web views it is attached to.
class SchemeHandler {
 public:
  virtual void serve_local(WebKitURISchemeRequest* request) = 0;
  virtual void serve_ipc(WebKitURISchemeRequest* request) = 0;

 protected:
  ~SchemeHandler() = default;
};

// Registers both schemes with the default web context, as secure and CORS-enabled; later calls
// do nothing. A request from a view without a handler is refused: the local scheme answers 404,
// the IPC scheme 403 "IPC call refused".
void register_schemes();

// Sends the requests of `view` to `handler` from now on; null detaches. The handler must stay
// alive while attached.
void attach_scheme_handler(WebKitWebView* view, SchemeHandler* handler);

using Headers = std::vector<std::pair<std::string, std::string>>;

// Finishes a request with a response read from `body` (`size` bytes, or -1 for a body that ends
// when the stream does), marked "Cache-Control: no-store" and carrying `headers`.
void respond_with_stream(WebKitURISchemeRequest* request, int status, const char* reason, GInputStream* body,
                         std::int64_t size, const std::string& content_type, const Headers& headers);

// Finishes a request with a complete in-memory response.
void respond(WebKitURISchemeRequest* request, int status, const char* reason, std::string body,
             const std::string& content_type, const Headers& headers);

// Answers a local-content request from the asset table: 200 with the type of the path's extension
// (text types in UTF-8), or 404 "not found".
void serve_asset(WebKitURISchemeRequest* request, const EmbeddedAssetTable& assets);

}  // namespace quorvex
