/*
 * Builds the tray menu from the watcher flags, and applies tray choices and the tracking switch to
 * the store, the watcher and the shell. Each state change ends with refresh_tray_menu, so the
 * shell renders the menu again from tray_menu_for and it shows the new flags.
 */
#include "commands/tracking.h"

#include "store/settings_keys.h"
#include "store/store.h"
#include "watcher/watcher_state.h"

namespace quorvex {

TrayMenu tray_menu_for(const Watcher& watcher) {
  TrayMenu menu;
  menu.push_back({"open", "Open Quorvex"});
  if (watcher.tracking_enabled.load()) {
    // The check mark copies `paused` at build time, so the menu must be rebuilt after `paused`
    // changes.
    menu.push_back({"pause", "Pause tracking", /*checkable=*/true, watcher.paused.load()});
    menu.push_back({"disable", "Disable tracking"});
  } else {
    menu.push_back({"enable", "Enable tracking"});
  }
  menu.push_back({"quit", "Quit"});
  return menu;
}

void set_tracking_enabled(AppHandle& app, Store& store, Watcher& watcher, bool enabled) {
  // Both settings are written before the flag, and `trackingPrompted` is set whichever way the
  // switch goes.
  store.set_setting(kSettingTrackingEnabled, enabled ? "1" : "0");
  store.set_setting(kSettingTrackingPrompted, "1");
  watcher.tracking_enabled.store(enabled);
  // Enabling always clears paused; disabling leaves it as it was.
  if (enabled) watcher.paused.store(false);
  app.refresh_tray_menu();
}

void handle_tray_menu_event(AppHandle& app, const CommandState& state, std::string_view id) {
  if (id == "open") {
    // When the window is gone, "open" does nothing.
    if (app.main_window_exists()) {
      app.show_main_window();
      app.focus_main_window();
    }
  } else if (id == "quit") {
    app.exit_app(0);
  } else if (id == "pause") {
    if (!state.watcher) return;
    // Toggles `paused`, then refreshes the menu so the check mark follows.
    state.watcher->paused.store(!state.watcher->paused.load());
    app.refresh_tray_menu();
  } else if (id == "enable" || id == "disable") {
    if (!state.store || !state.watcher) return;
    set_tracking_enabled(app, *state.store, *state.watcher, id == "enable");
  }
}

}  // namespace quorvex
