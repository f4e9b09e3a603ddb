// Tracking switches and the tray menu of tray icon `main`.
//
// The shell renders `tray_menu_for(watcher)` (and renders it again whenever
// `AppHandle::refresh_tray_menu` is called) and reports a chosen item with
// `handle_tray_menu_event`. All functions here run on the shell's main thread or inside a command
// call; the `Watcher` flags are written one at a time, each in one store.
#pragma once

#include <string_view>

#include "commands/command_state.h"
#include "commands/tray_menu.h"

namespace quorvex {

// tracking on:  open, pause (check item, checked when paused), disable, quit
// tracking off: open, enable, quit
TrayMenu tray_menu_for(const Watcher& watcher);

// Persists `trackingEnabled` ("1"/"0") and `trackingPrompted` "1", sets the flag, clears `paused`
// when enabling, and asks the shell to refresh the tray menu.
void set_tracking_enabled(AppHandle& app, Store& store, Watcher& watcher, bool enabled);

// The tray's menu handler, by exact item id: "open" shows and focuses window `main`; "quit" ends
// the application with code 0; "pause" flips `paused`; "enable"/"disable" switch tracking. Other
// ids do nothing. Needs `state.store` and `state.watcher` for the switches; an item whose object
// is absent does nothing.
void handle_tray_menu_event(AppHandle& app, const CommandState& state, std::string_view id);

}  // namespace quorvex
