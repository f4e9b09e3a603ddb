// The JSON arguments of one command call, decoded by name in the order the command asks for them.
//
// The text is read once, at construction: one JSON value (white space around it only; a NUL or
// any other byte after it makes it unreadable). A repeated member is not refused; its last value
// counts. Every accessor throws `Rejection` with the page-visible text (common/error_texts.h) when
// the member is missing or of the wrong type, when the text is not a JSON object, or when it is
// unreadable: the first accessor called then fails, naming the member holding an out-of-range
// number when that is why, else the member it was asked for. Keys no accessor names are ignored.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "classify/classify.h"
#include "common/json.h"

namespace quorvex::commands {

// A call refused before its body changed anything; `message` is the text of the error reply.
struct Rejection {
  std::string message;
};

class Args {
 public:
  // `command` names the call in rejections; it must outlive the Args.
  Args(std::string_view command, std::string_view text);

  std::string text(const char* key) const;
  std::optional<std::string> optional_text(const char* key) const;  // absent or null: nullopt
  bool boolean(const char* key) const;
  bool optional_boolean(const char* key) const;  // absent or null: false
  // A JSON integer within the signed 64-bit range; fractions and exponents are refused.
  std::optional<std::int64_t> optional_int(const char* key) const;  // absent or null: nullopt
  std::vector<std::string> text_array(const char* key) const;
  std::vector<Candidate> candidates(const char* key) const;
  std::vector<Assignment> assignments(const char* key) const;

 private:
  [[noreturn]] void reject(std::string_view key, std::string_view why) const;
  const json::Json& required(const char* key) const;
  const json::Json* optional(const char* key) const;
  const json::Json* lookup(const char* key) const;

  std::string_view command_;
  json::Json value_;
  // Set when the text is not one JSON value: why, and the top-level member at fault when known.
  std::optional<std::string> unreadable_;
  std::optional<std::string> unreadable_member_;
};

}  // namespace quorvex::commands
