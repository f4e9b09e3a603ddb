/*
 * Gives each status the bridge sends its reason phrase and wraps a reply body into an HttpResponse
 * carrying the same five JSON and CORS headers.
 */
#include "bridge/response.h"

namespace quorvex {

std::string_view reason_phrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    // Any status outside the seven listed, such as 418, gets the phrase "Unknown" instead of
    // failing.
    default:
      return "Unknown";
  }
}

HttpResponse build_json_response(int status, std::string body) {
  HttpResponse response;
  response.status = status;
  response.reason = std::string(reason_phrase(status));
  // The list is identical for every status, including a 204 reply with an empty body.
  response.headers = {
      {"content-type", "application/json"},
      {"access-control-allow-origin", "*"},
      {"access-control-allow-methods", "GET, POST, OPTIONS"},
      {"access-control-allow-headers", "authorization, content-type"},
      {"access-control-allow-private-network", "true"},
  };
  response.body = std::move(body);
  return response;
}

}  // namespace quorvex
