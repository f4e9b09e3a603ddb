/*
 * Hands a command body its state objects: `present` turns an empty shared pointer into a
 * `Rejection` naming the command and the object, and returns a reference otherwise. `now` takes
 * the state's clock when one is set, otherwise the UTC system clock.
 */
#include "commands/call.h"

#include <string>

#include "common/error_texts.h"

namespace quorvex::commands {
namespace {

template <typename T>
T& present(const std::shared_ptr<T>& object, std::string_view command, std::string_view name) {
  if (!object) throw Rejection{error_text::missing_state(command, name)};
  return *object;
}

}  // namespace

Store& Call::store() const { return present(state.store, name, "store"); }
Watcher& Call::watcher() const { return present(state.watcher, name, "watcherState"); }
BridgeState& Call::bridge() const { return present(state.bridge, name, "bridgeState"); }
PendingDeepLink& Call::pending() const { return present(state.pending, name, "pending"); }
AppHandle& Call::app() const { return present(state.app, name, "app"); }
Timestamp Call::now() const { return state.clock ? state.clock->now_ms() : utc_now_ms(); }

}  // namespace quorvex::commands
