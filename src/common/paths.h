// Fixed product facts and the application's directories.
//
// Every directory the agent writes to is resolved here, so the store, the log and the desktop
// registration agree. A path that is not absolute (a relative $HOME or $XDG_DATA_HOME, say) is
// never used: relative base directories are ignored as the XDG Base Directory rules ask, so
// nothing is ever written relative to the working directory.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace quorvex {

inline constexpr const char* kAppIdentifier = "com.quorvex.desktop";
inline constexpr const char* kExecutableName = "quorvex-desktop";
inline constexpr const char* kLogFileName = "quorvex-desktop.log";

// What the resolution reads from the process; tests pass their own.
struct UserEnvironment {
  // An environment variable's value; nothing when it is unset.
  std::function<std::optional<std::string>(const char* name)> variable;
  // The home directory of the process's real user in the user database (getpwuid_r); nothing
  // when the user has no entry or the database cannot be read.
  std::function<std::optional<std::string>()> database_home;
};

// This process's environment and user database. Thread-safe.
const UserEnvironment& process_user_environment();

// The home directory as GLib finds it: $HOME, else the user database's entry; either only when it
// is an absolute path. Nothing when neither is.
std::optional<std::string> home_dir(const UserEnvironment& env = process_user_environment());

// $XDG_DATA_HOME when absolute, else <home>/.local/share; nothing without either.
std::optional<std::string> user_data_dir(const UserEnvironment& env = process_user_environment());

// $XDG_CONFIG_HOME when absolute, else <home>/.config; nothing without either.
std::optional<std::string> user_config_dir(const UserEnvironment& env = process_user_environment());

// The user data directory joined with the identifier; nothing without a user data directory.
std::optional<std::string> app_data_dir(const UserEnvironment& env = process_user_environment());

// "logs" inside the application data directory; nothing without one.
std::optional<std::string> app_log_dir(const UserEnvironment& env = process_user_environment());

// Removes HOME and the XDG base-directory variables (XDG_DATA_HOME, XDG_CONFIG_HOME,
// XDG_CACHE_HOME, XDG_STATE_HOME, XDG_RUNTIME_DIR) from the environment when they do not hold an
// absolute path, so that the libraries underneath (GLib, the web engine) and child processes
// ignore them too. Changes the process environment: call it before any other thread starts and
// before anything has read those variables.
void drop_relative_user_dirs();

}  // namespace quorvex
