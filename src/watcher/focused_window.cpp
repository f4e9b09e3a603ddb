#include "watcher/focused_window.h"

#include <cstdlib>

#include "common/text.h"
#include "watcher/window_backends.h"

namespace quorvex {

WindowBackends system_window_backends() {
  return WindowBackends{
      [] { return kwin_active_window(); },
      [] { return hyprland_active_window(); },
      [] { return x11_active_window(); },
  };
}

std::optional<FocusedWindow> probe_focused_window(const WindowBackends& backends) {
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (wayland != nullptr && is_valid_utf8(wayland)) {
    if (auto window = backends.kwin()) return window;
    if (std::getenv("HYPRLAND_INSTANCE_SIGNATURE") != nullptr) {
      if (auto window = backends.hyprland()) return window;
    }
  }
  return backends.x11();
}

std::optional<FocusedWindow> probe_focused_window() { return probe_focused_window(system_window_backends()); }

std::optional<FocusedWindow> SystemWindowProbe::focused_window() { return probe_focused_window(); }

std::chrono::milliseconds SystemIdleProbe::idle_time() {
  auto idle = idle_duration();
  return idle.ok() ? *idle : std::chrono::milliseconds(0);
}

}  // namespace quorvex
