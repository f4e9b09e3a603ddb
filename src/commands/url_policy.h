// Which addresses the page may have stored or opened, and the opening itself.
#pragma once

#include <string>
#include <string_view>

namespace quorvex::commands {

// Whether `url` starts with "https://" or "http://localhost" (byte-exact, case-sensitive).
bool allowed_url(std::string_view url);

// Starts `xdg-open url` without a shell and without waiting; a failure to start it is ignored.
// The caller checks `allowed_url` first.
void launch_opener(const std::string& url);

}  // namespace quorvex::commands
