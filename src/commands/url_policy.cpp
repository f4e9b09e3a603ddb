#include "commands/url_policy.h"

#include <glib.h>

#include <array>

#include "common/glib_handle.h"

namespace quorvex::commands {

bool allowed_url(std::string_view url) {
  return url.starts_with("https://") || url.starts_with("http://localhost");
}

// GLib's spawn without G_SPAWN_DO_NOT_REAP_CHILD goes through an intermediate child, so the opener
// is reparented and no zombie stays behind.
void launch_opener(const std::string& url) {
  std::array<char*, 3> argv{const_cast<char*>("xdg-open"), const_cast<char*>(url.c_str()), nullptr};
  GErrorPtr ignored;  // a failure to start it is ignored
  (void)g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr,
                      GErrorOut(ignored));
}

}  // namespace quorvex::commands
