// The IPC command dispatcher: the 19 commands of the web application.
//
//   dispatch_command("get_drafts", R"({"day":"2026-01-02"})", state, reply);
//
// `json_args_text` is the call's JSON object of arguments keyed by camelCase names; keys a
// command does not name are ignored, and a payload that is not a JSON object is rejected at the
// command's first JSON argument. A text with bytes after the JSON value (a NUL included) is not
// JSON; one holding a number beyond the range of a double cannot be read either, and its
// rejection names the member holding that number. Lookup of `name` is exact and case-sensitive.
//
// `reply` is called exactly once per call with a `JsonReply`:
//   ok == true:  `json` is the result as JSON text ("null" for commands without a result);
//   ok == false: `json` is a JSON string: an error value of the command ("BadStatus"), or a
//                rejection naming the command and, where one is at fault, the argument or the
//                missing state object; an unknown command gets a rejection naming it.
// No command changes anything before its arguments and state objects have all decoded.
//
// Threads: callable from any thread; the shell calls it on its main thread. The synchronous
// commands run and reply inside the call. `pending_activity` and `generate_drafts` are queued on
// the task pool (`CommandState::pool`) and reply later from a pool thread; their arguments are
// decoded inside the task. When the pool's queue is full they are rejected at once (inside the
// call). `reply` must not throw; it must hand the answer to the shell's own thread itself.
// Nothing is thrown out of `dispatch_command`.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "commands/command_state.h"
#include "common/json_reply.h"

namespace quorvex {

using CommandReply = std::function<void(JsonReply)>;

void dispatch_command(std::string_view name, std::string_view json_args_text, const CommandState& state,
                      CommandReply reply) noexcept;

// Whether `name` is one of the 19 commands.
bool is_known_command(std::string_view name);

}  // namespace quorvex
