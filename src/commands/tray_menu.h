// The tray menu as data: what the shell's tray icon `main` shows. The commands layer decides the
// items from the tracking state; the shell only renders them and reports the chosen id.
#pragma once

#include <string>
#include <vector>

namespace quorvex {

struct TrayMenuItem {
  std::string id;     // "open", "pause", "enable", "disable", "quit"
  std::string label;  // "Open Quorvex", ...
  bool checkable = false;
  bool checked = false;
  bool operator==(const TrayMenuItem&) const = default;
};

using TrayMenu = std::vector<TrayMenuItem>;

}  // namespace quorvex
