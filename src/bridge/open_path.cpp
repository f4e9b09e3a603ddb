#include "bridge/open_path.h"

#include <glib.h>

#include <algorithm>

namespace quorvex {
namespace {

constexpr std::size_t kMaxOpenPathBytes = 200;

}  // namespace

bool is_navigable_path(std::string_view path) {
  if (path.empty() || path.front() != '/' || path.starts_with("//")) return false;
  if (path.size() > kMaxOpenPathBytes) return false;
  static constexpr std::string_view kExtra = "/-_.?=&%+";
  for (char c : path) {
    if (!g_ascii_isalnum(c) && kExtra.find(c) == std::string_view::npos) return false;
  }
  return true;
}

std::string path_and_query(std::string_view url) {
  // Read as it stands, escapes untouched: the web view's address is already in normal form.
  url = url.substr(0, url.find('#'));
  const std::size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0 || !g_ascii_isalpha(url[0])) return {};
  for (char c : url.substr(0, colon)) {
    if (!g_ascii_isalnum(c) && c != '+' && c != '-' && c != '.') return {};
  }
  std::string_view rest = url.substr(colon + 1);
  bool has_authority = false;
  if (rest.starts_with("//")) {
    has_authority = true;
    rest.remove_prefix(2);
    rest.remove_prefix(std::min(rest.find_first_of("/?"), rest.size()));
  }
  const std::size_t question = rest.find('?');
  std::string out(rest.substr(0, question));
  // A web address with a host and no path shows the path "/".
  if (out.empty() && has_authority) out.push_back('/');
  if (question != std::string_view::npos) out.append(rest.substr(question));
  return out;
}

std::string navigation_script(std::string_view path) {
  // The character test leaves no quote, backslash or line break that could end the literal.
  std::string script = "window.location.assign('";
  script.append(path);
  script.append("')");
  return script;
}

}  // namespace quorvex
