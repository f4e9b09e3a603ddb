// The three focused-window backends. Each opens and closes its own connection per call and keeps
// no state; every failure is "no window" (or an X error value), never fatal.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "common/result.h"
#include "watcher/probes.h"

struct xcb_connection_t;

namespace quorvex {

inline constexpr std::chrono::milliseconds kKwinQueryTimeout{5000};
inline constexpr std::chrono::milliseconds kHyprlandQueryTimeout{1000};

// KWin on the session bus: loads a one-shot script through org.kde.KWin /Scripting that calls
// back this connection's own object with the active window's caption and resource class. The
// callback is accepted only from the bus name that owns org.kde.KWin. The script is unloaded and
// its temporary file deleted on every path once loadScript was sent. Gives up after `timeout`.
std::optional<FocusedWindow> kwin_active_window(std::chrono::milliseconds timeout = kKwinQueryTimeout);

// Hyprland's instance socket for HYPRLAND_INSTANCE_SIGNATURE ($XDG_RUNTIME_DIR/hypr/<sig>/ first,
// then /tmp/hypr/<sig>/; an empty signature names hypr/ itself, one holding '/' or being "." or
// "..", none): the "j/activewindow" request. No window when the variable is unset, the
// socket fails, the reply is not a JSON object with a non-negative integer "pid", or when the
// whole exchange takes longer than `timeout`.
std::optional<FocusedWindow> hyprland_active_window(
    std::chrono::milliseconds timeout = kHyprlandQueryTimeout);

// The active window of the default X display: root _NET_ACTIVE_WINDOW, then its title and class.
std::optional<FocusedWindow> x11_active_window();

// _NET_WM_NAME (any type, 8-bit, invalid UTF-8 as U+FFFD); WM_NAME only when the _NET_WM_NAME
// requests fail with an X error. An X error there is the error.
Result<std::string> x11_window_title(xcb_connection_t* conn, std::uint32_t window);

// The last non-empty NUL-separated part of WM_CLASS (type STRING, 8-bit, strict UTF-8, else empty).
Result<std::string> x11_window_class(xcb_connection_t* conn, std::uint32_t window);

}  // namespace quorvex
