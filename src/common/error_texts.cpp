/*
 * Builds the error messages a page can see, by joining fixed pieces with the command, key and
 * reason texts passed in.
 */
#include "common/error_texts.h"

#include <initializer_list>

namespace quorvex::error_text {
namespace {

// Appends the pieces in order with no separators, so each caller writes its own spaces and
// punctuation.
std::string joined(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (const std::string_view part : parts) out += part;
  return out;
}

}  // namespace

// For example, the token "1e999" gives "number out of range: 1e999".
std::string number_out_of_range(std::string_view token) { return joined({"number out of range: ", token}); }

// For example, command get_drafts, key day and kMissingArgument give "command get_drafts: invalid
// argument `day`: missing required argument".
std::string invalid_argument(std::string_view command, std::string_view key, std::string_view why) {
  return joined({"command ", command, ": invalid argument `", key, "`: ", why});
}

std::string missing_state(std::string_view command, std::string_view object) {
  return joined({"command ", command, ": state `", object, "` is not available"});
}

std::string command_failed(std::string_view command, std::string_view what) {
  return joined({"command ", command, " failed: ", what});
}

std::string command_failed(std::string_view command) { return joined({"command ", command, " failed"}); }

std::string command_not_found(std::string_view command) {
  return joined({"command `", command, "` not found"});
}

std::string too_many_tasks(std::string_view command) {
  return joined({"command ", command, ": too many tasks waiting, try again later"});
}

// The shell's wording puts no backticks around the name, unlike command_not_found.
std::string shell_command_not_found(std::string_view command) {
  return "command " + std::string(command) + " not found";
}

std::string invalid_shell_args(std::string_view command, std::string_view key, std::string_view why) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + std::string(why);
}

// This text starts with a capital C, unlike the others.
std::string not_allowed_by_acl(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by ACL";
}

}  // namespace quorvex::error_text
