#include "common/paths.h"

#include <cstdlib>
#include <filesystem>

namespace quorvex {

std::string app_data_dir() {
  std::filesystem::path base;
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg != nullptr && std::filesystem::path(xdg).is_absolute()) {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    base = std::filesystem::path(home != nullptr ? home : "") / ".local" / "share";
  }
  return (base / kAppIdentifier).string();
}

std::string app_log_dir() { return (std::filesystem::path(app_data_dir()) / "logs").string(); }

}  // namespace quorvex
