#include "context/access/origin_pattern.h"

#include <glib.h>

#include <memory>

#include "common/glib_handle.h"

namespace quorvex {
namespace {

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// -1 for any scheme not listed, so for such schemes no port is treated as the default.
int default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return -1;
}

// E.g. https with 443 gives -1 and https with 8443 stays 8443; an unlisted scheme keeps its port,
// and -1 stays -1 for any scheme.
int normalized_port(std::string_view scheme, int port) { return port == default_port(scheme) ? -1 : port; }

bool is_scheme_char(char c, bool first) {
  const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (first) return alpha;
  return alpha || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

bool is_host_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

}  // namespace

Result<OriginPattern> OriginPattern::compile(std::string_view text) {
  auto fail = [&](std::string_view why) {
    return make_error(ErrorCode::kInvalidArgument,
                      "invalid origin pattern \"" + std::string(text) + "\": " + std::string(why));
  };
  const std::size_t sep = text.find("://");
  // sep == 0 rejects "://host", which has an empty scheme.
  if (sep == std::string_view::npos || sep == 0) return fail("expected scheme://host");
  for (std::size_t i = 0; i < sep; ++i) {
    if (!is_scheme_char(text[i], i == 0)) return fail("bad scheme");
  }
  std::string_view rest = text.substr(sep + 3);
  if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);

  std::string_view host = rest;
  int port = -1;
  // The first colon starts the port, and the digit loop rejects any later colon, so a bracketed
  // IPv6 host fails here.
  if (const std::size_t colon = rest.find(':'); colon != std::string_view::npos) {
    host = rest.substr(0, colon);
    const std::string_view digits = rest.substr(colon + 1);
    // At most five digits keeps the accumulation well inside int before the range check, e.g.
    // "99999" reaches 99999 and is then rejected.
    if (digits.empty() || digits.size() > 5) return fail("bad port");
    port = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return fail("bad port (only scheme, host and port are supported)");
      port = port * 10 + (c - '0');
    }
    if (port > 65535) return fail("port out of range");
  }
  if (host.empty()) return fail("missing host");
  for (char c : host) {
    if (!is_host_char(c)) return fail("only scheme, host and port are supported");
  }
  // Only the leading character is checked here.
  if (host.front() == '.' || host.front() == '-') return fail("bad host");

  OriginPattern out;
  out.text_ = std::string(text);
  out.scheme_ = ascii_lower(text.substr(0, sep));
  out.host_ = ascii_lower(host);
  out.port_ = normalized_port(out.scheme_, port);
  return out;
}

std::optional<UrlOrigin> url_origin(std::string_view url) {
  // A URL with an embedded NUL cannot be a real page address.
  if (url.find('\0') != std::string_view::npos) return std::nullopt;
  const std::string owned(url);
  GErrorPtr error;
  // g_uri_parse needs a NUL-terminated string, hence the copy; a relative reference does not parse
  // and yields nullopt.
  GUriPtr uri(g_uri_parse(owned.c_str(), G_URI_FLAGS_NONE, GErrorOut(error)));
  if (!uri) return std::nullopt;
  const char* scheme = g_uri_get_scheme(uri.get());
  const char* host = g_uri_get_host(uri.get());
  if (scheme == nullptr || host == nullptr || *host == '\0') return std::nullopt;
  UrlOrigin out;
  out.scheme = ascii_lower(scheme);
  out.host = ascii_lower(host);
  // g_uri_get_port gives -1 when the URL has no port, and normalized_port keeps -1, so an absent
  // port and a default port agree.
  out.port = normalized_port(out.scheme, g_uri_get_port(uri.get()));
  return out;
}

bool OriginPattern::matches(const UrlOrigin& origin) const {
  return origin.scheme == scheme_ && origin.host == host_ && origin.port == port_;
}

bool OriginPattern::matches(std::string_view url) const {
  const std::optional<UrlOrigin> origin = url_origin(url);
  // Parses the URL on every call; a caller checking several patterns can parse once with
  // url_origin and use the other overload.
  return origin.has_value() && matches(*origin);
}

}  // namespace quorvex
