// Fixed product facts and the application's directories.
#pragma once

#include <string>

namespace quorvex {

inline constexpr const char* kAppIdentifier = "com.quorvex.desktop";
inline constexpr const char* kExecutableName = "quorvex-desktop";
inline constexpr const char* kLogFileName = "quorvex-desktop.log";

// $XDG_DATA_HOME when it is an absolute path, else $HOME/.local/share, joined with the identifier.
std::string app_data_dir();

// "logs" inside the application data directory.
std::string app_log_dir();

}  // namespace quorvex
