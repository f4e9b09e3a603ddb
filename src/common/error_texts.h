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
// "command COMMAND: too many tasks waiting, try again later"
std::string too_many_tasks(std::string_view command);

// The error value of `draft_feedback` for a status it does not know.
inline constexpr std::string_view kBadStatus = "BadStatus";

}  // namespace quorvex::error_text
