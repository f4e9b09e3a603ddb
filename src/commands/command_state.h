// The shared objects that commands, the tray and the deep-link handlers work on.
//
// The shell fills one `CommandState` after setup and hands it to every call. A command that needs
// an object that is absent (null) is rejected with a text naming the object and the command; the
// names are `store`, `watcherState`, `bridgeState`, `pending` and `app`.
#pragma once

#include <memory>

#include "common/app_handle.h"
#include "common/clock.h"

namespace quorvex {

class Store;
struct Watcher;
struct BridgeState;
class PendingDeepLink;
class TaskPool;

struct CommandState {
  std::shared_ptr<Store> store;
  std::shared_ptr<Watcher> watcher;     // `watcherState`
  std::shared_ptr<BridgeState> bridge;  // `bridgeState`
  std::shared_ptr<PendingDeepLink> pending;
  std::shared_ptr<AppHandle> app;
  // Optional seams. A null clock is the UTC system clock; a null pool is the process-wide pool
  // of `pending_activity` and `generate_drafts` (3 workers, 64 queued tasks).
  std::shared_ptr<Clock> clock;
  std::shared_ptr<TaskPool> pool;
};

}  // namespace quorvex
