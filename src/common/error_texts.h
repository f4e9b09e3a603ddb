// Error texts a page can see, in one place so that their wording stays one style and tests and
// callers share them. Each is the message of an error reply (`JsonReply::error`).
#pragma once

#include <string>
#include <string_view>

namespace quorvex::error_text {

// Why an argument of a command is refused: the `why` of `invalid_argument`.
inline constexpr std::string_view kMissingArgument = "missing required argument";
inline constexpr std::string_view kExpectedString = "expected a string";
inline constexpr std::string_view kExpectedBoolean = "expected a boolean";
inline constexpr std::string_view kExpectedInt64 = "expected a signed 64-bit integer";
inline constexpr std::string_view kExpectedStringArray = "expected an array of strings";
inline constexpr std::string_view kArgsNotObject = "the arguments are not a JSON object";
inline constexpr std::string_view kArgsNotJson = "the arguments are not valid JSON";
// "number out of range: TOKEN", TOKEN being the number as written.
std::string number_out_of_range(std::string_view token);

// "command COMMAND: invalid argument `KEY`: WHY"
std::string invalid_argument(std::string_view command, std::string_view key, std::string_view why);
// "command COMMAND: state `OBJECT` is not available"
std::string missing_state(std::string_view command, std::string_view object);
// "command COMMAND failed: WHAT", or "command COMMAND failed" when nothing more is known.
std::string command_failed(std::string_view command, std::string_view what);
std::string command_failed(std::string_view command);
// "command `COMMAND` not found": the dispatcher knows no command of that name.
std::string command_not_found(std::string_view command);
// "command COMMAND not found": the shell knows no command of that name.
std::string shell_command_not_found(std::string_view command);
// "invalid args `KEY` for command `COMMAND`: WHY": an argument of a shell command is refused.
std::string invalid_shell_args(std::string_view command, std::string_view key, std::string_view why);
// "Command COMMAND not allowed by ACL": the access table refuses the caller.
std::string not_allowed_by_acl(std::string_view command);

// Why the shell refuses an IPC request or an argument of its event commands.
inline constexpr std::string_view kIpcCallRefused = "IPC call refused";
inline constexpr std::string_view kInvalidIpcRequest = "invalid IPC request";
inline constexpr std::string_view kEndedWithoutAnswer = "the command ended without an answer";
inline constexpr std::string_view kExpectedChannelKey = "expected a channel key";
inline constexpr std::string_view kChannelTaken = "the channel is open or too many are";
inline constexpr std::string_view kInvalidEventName = "invalid event name";
inline constexpr std::string_view kExpectedInteger = "expected an integer";
inline constexpr std::string_view kNoChannelOfFrame = "no event channel of this frame";
inline constexpr std::string_view kExpectedLabel = "expected a label";
// "command COMMAND: too many tasks waiting, try again later"
std::string too_many_tasks(std::string_view command);

// The error value of `draft_feedback` for a status it does not know.
inline constexpr std::string_view kBadStatus = "BadStatus";

}  // namespace quorvex::error_text
