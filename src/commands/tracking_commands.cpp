#include "commands/command_bodies.h"
#include "commands/tracking.h"
#include "store/settings_keys.h"
#include "store/store.h"
#include "watcher/watcher_state.h"

namespace quorvex::commands {

JsonReply mark_tracking_prompted(const Call& call) {
  call.store().set_setting(kSettingTrackingPrompted, "1");
  return {};
}

JsonReply set_paused(const Call& call) {
  const bool paused = call.args.boolean("paused");
  AppHandle& app = call.app();
  Watcher& watcher = call.watcher();
  watcher.paused.store(paused);
  app.refresh_tray_menu();
  return {};
}

JsonReply set_tracking(const Call& call) {
  const bool enabled = call.args.boolean("enabled");
  AppHandle& app = call.app();
  // The switch takes the store and the watcher from the shared state, as the tray does.
  Store& store = call.store();
  Watcher& watcher = call.watcher();
  set_tracking_enabled(app, store, watcher, enabled);
  return {};
}

}  // namespace quorvex::commands
