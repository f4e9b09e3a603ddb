#include "commands/deep_link.h"

#include <arpa/inet.h>
#include <glib.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <utility>

#include "common/glib_handle.h"
#include "common/text.h"

namespace quorvex {
namespace {

bool ascii_iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && g_ascii_strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// An absolute URL in its serialised form (scheme in lower case), with its scheme.
struct ParsedUrl {
  std::string text;
  std::string scheme;
};

// The URL Standard's percent-encode sets, as used for URLs of a non-special scheme.
enum class EncodeSet { kControl, kFragment, kQuery, kPath, kUserinfo };

bool must_encode(unsigned char byte, EncodeSet set) {
  if (byte < 0x20 || byte > 0x7e) return true;
  std::string_view extra;
  switch (set) {
    case EncodeSet::kControl:
      return false;
    case EncodeSet::kFragment:
      extra = " \"<>`";
      break;
    case EncodeSet::kQuery:
      extra = " \"#<>";
      break;
    case EncodeSet::kPath:
      extra = " \"#<>?^`{}";
      break;
    case EncodeSet::kUserinfo:
      extra = " \"#<>?^`{}/:;=@[\\]|";
      break;
  }
  return extra.find(static_cast<char>(byte)) != std::string_view::npos;
}

// Existing escapes are kept as they are, malformed ones included.
void append_encoded(std::string& out, std::string_view text, EncodeSet set) {
  constexpr char kHex[] = "0123456789ABCDEF";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (must_encode(byte, set)) {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xf];
    } else {
      out += c;
    }
  }
}

// "[...]" host: the address in its shortest form (lower-case hex, the first longest run of two or
// more zero pieces written "::").
std::optional<std::string> ipv6_host(std::string_view bracketed) {
  if (bracketed.size() < 2 || bracketed.back() != ']') return std::nullopt;
  const std::string inside(bracketed.substr(1, bracketed.size() - 2));
  in6_addr address{};
  if (inside.find('%') != std::string::npos || ::inet_pton(AF_INET6, inside.c_str(), &address) != 1) {
    return std::nullopt;
  }
  std::array<unsigned, 8> pieces{};
  for (std::size_t i = 0; i < 8; ++i) pieces[i] = address.s6_addr[2 * i] << 8 | address.s6_addr[2 * i + 1];
  std::size_t best_start = 8;
  std::size_t best_len = 1;
  for (std::size_t i = 0; i < 8;) {
    std::size_t j = i;
    while (j < 8 && pieces[j] == 0) ++j;
    if (j - i > best_len) best_start = i, best_len = j - i;
    i = j == i ? i + 1 : j;
  }
  std::string out = "[";
  for (std::size_t i = 0; i < 8; ++i) {
    if (i == best_start) {
      out += i == 0 ? "::" : ":";
      i += best_len - 1;
      continue;
    }
    char piece[8];
    std::snprintf(piece, sizeof piece, "%x", pieces[i]);
    out += piece;
    if (i != 7) out += ':';
  }
  return out + "]";
}

// The URL Standard's forbidden domain code points (C0 controls, space, DEL and
// "#%/:<>?@[\]^|"), checked on the host as GLib hands it over: escapes decoded, an IPv6 literal
// without its brackets, a non-ASCII name in its ASCII form.
bool is_valid_special_host(std::string_view scheme, std::string_view host) {
  if (host.empty()) return ascii_iequals(scheme, "file");
  if (host.find(':') != std::string_view::npos) return ipv6_host("[" + std::string(host) + "]").has_value();
  for (const char c : host) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7f) return false;
    if (std::string_view("#%/:<>?@[\\]^|").find(c) != std::string_view::npos) return false;
  }
  return true;
}

// Special schemes have hosts with their own rules (domains, IPv4, default ports); their links
// only pass through here as later entries of an open-url list, so GLib's RFC 3986 parser serves.
// GLib decodes escapes in the host and writes the decoded text back out, so a host that the URL
// Standard's host parser would refuse is refused here too, never passed on changed.
std::optional<ParsedUrl> parse_special_url(const std::string& text) {
  if (text.find('\0') != std::string::npos) return std::nullopt;
  GUriPtr uri(g_uri_parse(text.c_str(), G_URI_FLAGS_ENCODED, nullptr));
  if (!uri) return std::nullopt;
  const char* scheme = g_uri_get_scheme(uri.get());
  const char* host = g_uri_get_host(uri.get());
  if (scheme == nullptr || (host != nullptr && !is_valid_special_host(scheme, host))) return std::nullopt;
  GCharPtr serialised(g_uri_to_string(uri.get()));
  if (!serialised) return std::nullopt;
  return ParsedUrl{serialised.get(), scheme};
}

// A host of a non-special URL: an IPv6 address, or an opaque host without forbidden code points.
std::optional<std::string> opaque_host(std::string_view text) {
  if (text.starts_with('[')) return ipv6_host(text);
  if (text.find_first_of(std::string_view("\0\t\n\r #/:<>?@[\\]^|", 17)) != std::string_view::npos) {
    return std::nullopt;
  }
  std::string out;
  append_encoded(out, text, EncodeSet::kControl);
  return out;
}

std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = g_ascii_tolower(c);
  return lower;
}
bool is_single_dot(std::string_view segment) {
  const std::string s = ascii_lower(segment);
  return s == "." || s == "%2e";
}
bool is_double_dot(std::string_view segment) {
  const std::string s = ascii_lower(segment);
  return s == ".." || s == ".%2e" || s == "%2e." || s == "%2e%2e";
}

// The path segments of `text` (which starts with "/"), dot segments resolved.
std::vector<std::string> path_segments(std::string_view text) {
  std::vector<std::string> path;
  text.remove_prefix(1);
  for (;;) {
    const std::size_t slash = text.find('/');
    const bool last = slash == std::string_view::npos;
    std::string segment;
    append_encoded(segment, text.substr(0, slash), EncodeSet::kPath);
    if (is_double_dot(segment)) {
      if (!path.empty()) path.pop_back();
      if (last) path.emplace_back();
    } else if (is_single_dot(segment)) {
      if (last) path.emplace_back();
    } else {
      path.push_back(std::move(segment));
    }
    if (last) return path;
    text.remove_prefix(slash + 1);
  }
}

// The URL Standard's basic parser and serialiser (no base URL), for non-special schemes; special
// schemes go to `parse_special_url`.
std::optional<ParsedUrl> parse_url(std::string_view input) {
  if (!is_valid_utf8(input)) return std::nullopt;
  // Leading and trailing C0 controls and spaces are dropped, and every tab and line break.
  while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) input.remove_prefix(1);
  while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
  std::string text;
  for (const char c : input) {
    if (c != '\t' && c != '\n' && c != '\r') text += c;
  }

  const std::size_t colon = text.find(':');
  if (colon == std::string::npos || colon == 0 || !g_ascii_isalpha(text[0])) return std::nullopt;
  std::string scheme = text.substr(0, colon);
  for (const char c : scheme) {
    if (!g_ascii_isalnum(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  scheme = ascii_lower(scheme);
  for (const char* special : {"ftp", "file", "http", "https", "ws", "wss"}) {
    if (scheme == special) return parse_special_url(text);
  }

  std::string_view rest = std::string_view(text).substr(colon + 1);
  const std::size_t query_at = rest.find_first_of("?#");
  std::string_view before_query = rest.substr(0, query_at);
  std::string out = scheme + ":";
  if (before_query.starts_with('/')) {
    std::optional<std::string> host;
    if (before_query.starts_with("//")) {
      const std::string_view authority = before_query.substr(2, before_query.find('/', 2) - 2);
      before_query.remove_prefix(2 + authority.size());
      std::string_view host_port = authority;
      std::string credentials;
      if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
        host_port = authority.substr(at + 1);
        if (host_port.empty()) return std::nullopt;
        const std::string_view userinfo = authority.substr(0, at);
        const std::size_t split = userinfo.find(':');
        std::string user;
        std::string password;
        append_encoded(user, userinfo.substr(0, split), EncodeSet::kUserinfo);
        if (split != std::string_view::npos)
          append_encoded(password, userinfo.substr(split + 1), EncodeSet::kUserinfo);
        if (!user.empty() || !password.empty())
          credentials = user + (password.empty() ? "" : ":" + password) + "@";
      }
      // The port starts at the first colon outside brackets.
      std::size_t port_at = std::string_view::npos;
      for (std::size_t i = 0, depth = 0; i < host_port.size() && port_at == std::string_view::npos; ++i) {
        if (host_port[i] == '[')
          depth = 1;
        else if (host_port[i] == ']')
          depth = 0;
        else if (host_port[i] == ':' && depth == 0)
          port_at = i;
      }
      const std::string_view host_text = host_port.substr(0, port_at);
      if (port_at != std::string_view::npos && host_text.empty()) return std::nullopt;
      host = opaque_host(host_text);
      if (!host) return std::nullopt;
      std::string port_text;
      if (port_at != std::string_view::npos) {
        const std::string_view digits = host_port.substr(port_at + 1);
        std::uint32_t port = 0;
        for (const char c : digits) {
          if (!g_ascii_isdigit(c)) return std::nullopt;
          port = port * 10 + static_cast<std::uint32_t>(c - '0');
          if (port > 65535) return std::nullopt;
        }
        if (!digits.empty()) port_text = ":" + std::to_string(port);
      }
      out += "//" + credentials + *host + port_text;
    }
    if (!before_query.empty()) {
      const std::vector<std::string> path = path_segments(before_query);
      if (!host && path.size() > 1 && path[0].empty()) out += "/.";
      for (const auto& segment : path) out += "/" + segment;
    }
  } else {
    // An opaque path; a space just before the query or fragment is escaped so that it survives.
    for (std::size_t i = 0; i < before_query.size(); ++i) {
      if (before_query[i] == ' ' && i + 1 == before_query.size() && query_at != std::string_view::npos) {
        out += "%20";
      } else {
        append_encoded(out, before_query.substr(i, 1), EncodeSet::kControl);
      }
    }
  }
  if (query_at != std::string_view::npos) {
    std::string_view tail = rest.substr(query_at);
    if (tail.front() == '?') {
      const std::size_t hash = tail.find('#');
      out += '?';
      append_encoded(out, tail.substr(1, hash == std::string_view::npos ? hash : hash - 1),
                     EncodeSet::kQuery);
      tail = hash == std::string_view::npos ? std::string_view() : tail.substr(hash);
    }
    if (!tail.empty()) {
      out += '#';
      append_encoded(out, tail.substr(1), EncodeSet::kFragment);
    }
  }
  return ParsedUrl{std::move(out), std::move(scheme)};
}

void bring_main_window_forward(AppHandle& app) {
  if (!app.main_window_exists()) return;
  app.show_main_window();
  app.focus_main_window();
}

}  // namespace

void PendingDeepLink::put(std::string url) {
  MutexLock lock(mutex_);
  url_ = std::move(url);
}

std::optional<std::string> PendingDeepLink::take() {
  MutexLock lock(mutex_);
  std::optional<std::string> url = std::move(url_);
  url_.reset();
  return url;
}

std::optional<std::string> parse_deep_link(std::string_view text, const std::vector<std::string>& schemes) {
  auto parsed = parse_url(text);
  if (!parsed) return std::nullopt;
  for (const auto& s : schemes) {
    if (ascii_iequals(parsed->scheme, s)) return std::move(parsed->text);
  }
  return std::nullopt;
}

std::optional<std::string> deep_link_from_args(const std::vector<std::string>& args,
                                               const std::vector<std::string>& schemes) {
  if (args.size() != 2) return std::nullopt;
  return parse_deep_link(args[1], schemes);
}

void handle_deep_link(AppHandle& app, PendingDeepLink& pending, std::string_view payload_json) {
  const auto payload = nlohmann::json::parse(payload_json, nullptr, /*allow_exceptions=*/false);
  if (!payload.is_array() || payload.empty()) return;
  // The whole list must decode; the scheme was checked where the link was picked up.
  std::vector<std::string> urls;
  for (const auto& item : payload) {
    if (!item.is_string()) return;
    auto parsed = parse_url(item.get_ref<const std::string&>());
    if (!parsed) return;
    urls.push_back(std::move(parsed->text));
  }
  const std::string& url = urls.front();
  pending.put(url);
  bring_main_window_forward(app);
  app.emit_event(kDeepLinkEvent, nlohmann::json(url).dump());
}

void handle_second_instance(AppHandle& app, PendingDeepLink& pending, const std::vector<std::string>& args,
                            std::string_view /*cwd*/, const std::vector<std::string>& schemes) {
  if (auto link = deep_link_from_args(args, schemes)) {
    handle_deep_link(app, pending, nlohmann::json::array({*link}).dump());
  }
  bring_main_window_forward(app);
}

}  // namespace quorvex
