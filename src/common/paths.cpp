/*
 * Resolves the user's home and XDG base directories from a UserEnvironment and rejects any value
 * that is not an absolute path. home_dir tries the HOME variable first and the user database
 * second. base_dir takes an absolute XDG variable, or else joins a fixed subpath onto home_dir.
 * app_data_dir and app_log_dir build on user_data_dir, so a missing home passes down as nullopt at
 * every level. drop_relative_user_dirs is the only function here that changes the process.
 */
#include "common/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace quorvex {
namespace {

constexpr const char* kHomeVariable = "HOME";
// drop_relative_user_dirs scans only this list; base_dir gets its variable names as literals from
// its callers.
constexpr const char* kBaseDirVariables[] = {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME",
                                             "XDG_STATE_HOME", "XDG_RUNTIME_DIR"};

// An unset variable and an empty string both count as not absolute, and "home/u" fails on its
// first byte.
bool is_absolute(const std::optional<std::string>& path) {
  return path.has_value() && !path->empty() && path->front() == '/';
}

std::optional<std::string> environment_variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> passwd_home() {
  // sysconf answers -1 when the system sets no limit, so the buffer then starts at 16384 bytes.
  const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
  for (;;) {
    passwd entry{};
    passwd* found = nullptr;
    const int rc = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
    // On ERANGE the buffer doubles up to 1 MiB, for example 16384, 32768, and so on to 1048576. At
    // that size ERANGE no longer retries; it falls through and the function returns nothing.
    if (rc == ERANGE && buffer.size() < (std::size_t{1} << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    // getpwuid_r returns 0 with found left null when the uid has no entry.
    if (rc != 0 || found == nullptr || entry.pw_dir == nullptr) return std::nullopt;
    return std::string(entry.pw_dir);
  }
}

std::optional<std::string> base_dir(const char* variable, const char* under_home,
                                    const UserEnvironment& env) {
  // A relative XDG value is skipped rather than failing, so the home-based default is used
  // instead.
  if (auto value = env.variable(variable); is_absolute(value)) return value;
  auto home = home_dir(env);
  if (!home) return std::nullopt;
  return (std::filesystem::path(*home) / under_home).string();
}

}  // namespace

const UserEnvironment& process_user_environment() {
  // As a function-local static it is built once, even when several threads make the first call
  // together.
  static const UserEnvironment env{environment_variable, passwd_home};
  return env;
}

std::optional<std::string> home_dir(const UserEnvironment& env) {
  // HOME wins over the database entry whenever both are absolute.
  if (auto home = env.variable(kHomeVariable); is_absolute(home)) return home;
  if (auto home = env.database_home(); is_absolute(home)) return home;
  return std::nullopt;
}

std::optional<std::string> user_data_dir(const UserEnvironment& env) {
  return base_dir("XDG_DATA_HOME", ".local/share", env);
}

std::optional<std::string> user_config_dir(const UserEnvironment& env) {
  return base_dir("XDG_CONFIG_HOME", ".config", env);
}

std::optional<std::string> app_data_dir(const UserEnvironment& env) {
  auto base = user_data_dir(env);
  if (!base) return std::nullopt;
  return (std::filesystem::path(*base) / kAppIdentifier).string();
}

std::optional<std::string> app_log_dir(const UserEnvironment& env) {
  auto data = app_data_dir(env);
  if (!data) return std::nullopt;
  return (std::filesystem::path(*data) / "logs").string();
}

void drop_relative_user_dirs() {
  // An empty value counts as relative and is removed, because its first byte is NUL and not '/'.
  auto drop = [](const char* name) {
    if (const char* value = std::getenv(name); value != nullptr && value[0] != '/') ::unsetenv(name);
  };
  drop(kHomeVariable);
  for (const char* name : kBaseDirVariables) drop(name);
}

}  // namespace quorvex
