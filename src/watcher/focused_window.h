// The real focused-window and idle probes. Each call opens its own connections (session bus,
// compositor socket, X display) and closes them before it returns; nothing is cached. Failures
// are quiet: no window, or an idle error. Meant for the sampling thread, one call at a time.
#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include "common/result.h"
#include "watcher/probes.h"

namespace quorvex {

// With WAYLAND_DISPLAY set (and valid UTF-8): KWin, then Hyprland when HYPRLAND_INSTANCE_SIGNATURE
// is present, then X11; the first that yields a window wins. Without it: X11 only.
std::optional<FocusedWindow> probe_focused_window();

// The backends of probe_focused_window, replaceable in tests.
struct WindowBackends {
  std::function<std::optional<FocusedWindow>()> kwin;
  std::function<std::optional<FocusedWindow>()> hyprland;  // asked only when the signature is set
  std::function<std::optional<FocusedWindow>()> x11;
};
WindowBackends system_window_backends();
std::optional<FocusedWindow> probe_focused_window(const WindowBackends& backends);

// The XScreenSaver idle counter of the default display. Errors: "Status not OK" when the query
// reports failure; another text when the display or the info record cannot be had.
Result<std::chrono::milliseconds> idle_duration();

// The sampling loop's window probe: `focused_window` runs probe_focused_window.
class SystemWindowProbe final : public WindowProbe {
 public:
  std::optional<FocusedWindow> focused_window() override;
};

class SystemIdleProbe final : public IdleProbe {
 public:
  std::chrono::milliseconds idle_time() override;  // zero when idle_duration fails
};

}  // namespace quorvex
