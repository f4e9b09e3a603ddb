// One command call as its body sees it: the command's name, its decoded arguments and the shared
// objects. A body asks for each state object it needs; an absent one throws `Rejection` naming the
// object (`store`, `watcherState`, `bridgeState`, `pending`, `app`) and the command. Bodies ask
// for their arguments first and their state objects next, so nothing changes before both decoded.
#pragma once

#include <string_view>

#include "commands/args.h"
#include "commands/command_state.h"
#include "common/clock.h"
#include "common/json_reply.h"

namespace quorvex::commands {

struct Call {
  std::string_view name;
  const Args& args;
  const CommandState& state;

  Store& store() const;
  Watcher& watcher() const;
  BridgeState& bridge() const;
  PendingDeepLink& pending() const;
  AppHandle& app() const;
  // The state's clock, or the UTC system clock when it has none.
  Timestamp now() const;
};

// A command body: runs on the thread that dispatches it and answers its reply; may throw.
using CommandBody = JsonReply (*)(const Call&);

}  // namespace quorvex::commands
