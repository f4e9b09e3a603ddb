// OS seams of the sampling loop: the focused-window and idle probes. Probes fail quietly: no
// focused window, or no idle time. The real probes (SystemWindowProbe over probe_focused_window,
// SystemIdleProbe over idle_duration) open and close their own connection to the window system on
// each call and keep no state.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace quorvex {

struct FocusedWindow {
  std::string title;      // as the backend reports it, not cleaned
  std::string app_class;  // as the backend reports it, not trimmed
};

class WindowProbe {
 public:
  virtual ~WindowProbe() = default;
  // The focused window, or nothing when no backend answers.
  virtual std::optional<FocusedWindow> focused_window() = 0;
};

class IdleProbe {
 public:
  virtual ~IdleProbe() = default;
  // The user's idle time; zero when it cannot be read.
  virtual std::chrono::milliseconds idle_time() = 0;
};

}  // namespace quorvex
