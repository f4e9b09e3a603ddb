// The bridge's HTTP replies: status, reason phrase, the fixed header list and a JSON body.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvex {

struct HttpResponse {
  int status = 0;
  std::string reason;  // reason phrase of the status line
  // Sent in this order; the HTTP server adds its own (date, body length) besides.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// `body` with `status` and the headers every bridge reply carries: content-type
// "application/json" and the CORS headers that let pages of any origin, public ones included,
// call the loopback bridge.
HttpResponse build_json_response(int status, std::string body);

// The reason phrase of a status the bridge sends ("OK", "No Content", ...).
std::string_view reason_phrase(int status);

}  // namespace quorvex
