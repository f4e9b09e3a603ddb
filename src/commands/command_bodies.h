// The bodies of the 19 commands, by file. Each decodes its arguments, then takes its state
// objects (both may throw `Rejection`), then acts; see dispatcher.h for what a reply holds.
#pragma once

#include "commands/call.h"

namespace quorvex::commands {

// simple_commands.cpp: settings, the bridge port, the version, links and the browser.
JsonReply app_url(const Call& call);
JsonReply bridge_info(const Call& call);
JsonReply open_external(const Call& call);
JsonReply open_screen_settings(const Call& call);
JsonReply set_app_url(const Call& call);
JsonReply set_bridge_key(const Call& call);
JsonReply shell_version(const Call& call);
JsonReply take_pending_deep_link(const Call& call);

// status_commands.cpp: what the agent is doing, read from the store and the live state.
JsonReply day_envelope(const Call& call);
JsonReply desktop_status(const Call& call);

// tracking_commands.cpp: the tracking switches.
JsonReply mark_tracking_prompted(const Call& call);
JsonReply set_paused(const Call& call);
JsonReply set_tracking(const Call& call);

// draft_commands.cpp: drafts and the activity they are made from. `generate_drafts` and
// `pending_activity` run on the task pool.
JsonReply draft_feedback(const Call& call);
JsonReply generate_drafts(const Call& call);
JsonReply get_drafts(const Call& call);
JsonReply mark_drafts_pushed(const Call& call);
JsonReply pending_activity(const Call& call);
JsonReply purge_removed_drafts(const Call& call);

}  // namespace quorvex::commands
