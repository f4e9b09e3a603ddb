/*
 * Holds the fixed table of command names, bodies and async flags, and looks a name up in it. Only
 * generate_drafts and pending_activity are marked async.
 */
#include "commands/registry.h"

#include <array>

#include "commands/command_bodies.h"
#include "commands/dispatcher.h"

namespace quorvex {
namespace commands {
namespace {

// The entries are listed alphabetically, but lookup scans them in order, so the order does not
// affect it. If the size is above the number of entries, the extra entries are value-initialised
// with an empty name and a null body.
constexpr std::array<Command, 19> kCommands{{
    {"app_url", app_url, false},
    {"bridge_info", bridge_info, false},
    {"day_envelope", day_envelope, false},
    {"desktop_status", desktop_status, false},
    {"draft_feedback", draft_feedback, false},
    {"generate_drafts", generate_drafts, true},
    {"get_drafts", get_drafts, false},
    {"mark_drafts_pushed", mark_drafts_pushed, false},
    {"mark_tracking_prompted", mark_tracking_prompted, false},
    {"open_external", open_external, false},
    {"open_screen_settings", open_screen_settings, false},
    {"pending_activity", pending_activity, true},
    {"purge_removed_drafts", purge_removed_drafts, false},
    {"set_app_url", set_app_url, false},
    {"set_bridge_key", set_bridge_key, false},
    {"set_paused", set_paused, false},
    {"set_tracking", set_tracking, false},
    {"shell_version", shell_version, false},
    {"take_pending_deep_link", take_pending_deep_link, false},
}};

}  // namespace

// Linear scan with an exact byte comparison of the whole name; the pointer refers to the static
// table, so it stays valid for the program.
const Command* find_command(std::string_view name) {
  for (const auto& c : kCommands) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

}  // namespace commands

// Checks only that the name exists; the async flag and the body are not looked at.
bool is_known_command(std::string_view name) { return commands::find_command(name) != nullptr; }

}  // namespace quorvex
