#include "commands/deep_link.h"

#include <memory>
#include <utility>

#include <glib.h>
#include <nlohmann/json.hpp>

namespace quorvex {
namespace {

struct UriUnref {
  void operator()(GUri* uri) const { g_uri_unref(uri); }
};
struct GFreeDeleter {
  void operator()(char* text) const { g_free(text); }
};

bool ascii_iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && g_ascii_strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// An absolute URL in its serialised form (scheme in lower case), with its scheme.
struct ParsedUrl {
  std::string text;
  std::string scheme;
};

std::optional<ParsedUrl> parse_url(std::string_view text) {
  const std::string owned(text);
  if (owned.find('\0') != std::string::npos) return std::nullopt;
  // Kept encoded, so the link reaches the page as given apart from normalisation.
  std::unique_ptr<GUri, UriUnref> uri(g_uri_parse(owned.c_str(), G_URI_FLAGS_ENCODED, nullptr));
  if (!uri) return std::nullopt;
  const char* scheme = g_uri_get_scheme(uri.get());
  std::unique_ptr<char, GFreeDeleter> serialised(g_uri_to_string(uri.get()));
  if (scheme == nullptr || !serialised) return std::nullopt;
  return ParsedUrl{serialised.get(), scheme};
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

std::optional<std::string> parse_deep_link(std::string_view text,
                                           const std::vector<std::string>& schemes) {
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

void handle_second_instance(AppHandle& app, PendingDeepLink& pending,
                            const std::vector<std::string>& args, std::string_view /*cwd*/,
                            const std::vector<std::string>& schemes) {
  if (auto link = deep_link_from_args(args, schemes)) {
    handle_deep_link(app, pending, nlohmann::json::array({*link}).dump());
  }
  bring_main_window_forward(app);
}

}  // namespace quorvex
