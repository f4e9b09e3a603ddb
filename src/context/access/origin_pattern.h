// A compiled origin pattern: the scheme, host and port of a page that may call commands. A page's
// URL matches when its scheme, host and port equal the pattern's, whatever its path, query,
// fragment or user info. A port equal to the scheme's default counts as no port, written out or
// not ("https://h" and "https://h:443" are the same origin).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace quorvex {

// The scheme, host and port of a page's URL, lower-cased, the port normalised (-1: the default).
struct UrlOrigin {
  std::string scheme;
  std::string host;
  int port = -1;
};

// nullopt for anything that does not parse as an absolute URL with a host.
std::optional<UrlOrigin> url_origin(std::string_view url);

class OriginPattern {
 public:
  // `text` is "scheme://host" or "scheme://host:port", optionally with a trailing "/". Host names
  // are compared case-insensitively (ASCII). Wildcards, user info, IP-literal hosts, paths,
  // queries and fragments are not supported and are kInvalidArgument, as is anything that does
  // not parse.
  static Result<OriginPattern> compile(std::string_view text);

  bool matches(const UrlOrigin& origin) const;
  // False for anything that does not parse as an absolute URL with a host.
  bool matches(std::string_view url) const;

  const std::string& text() const { return text_; }
  const std::string& scheme() const { return scheme_; }
  const std::string& host() const { return host_; }
  int port() const { return port_; }  // -1: the scheme's default port

 private:
  OriginPattern() = default;

  std::string text_;
  std::string scheme_;
  std::string host_;
  int port_ = -1;
};

}  // namespace quorvex
