// Glob patterns on labels: "*" any run of characters, "?" one character, "[...]" one character of a
// class ("[a-z]", negated with "[!...]" or "[^...]"), "\" takes the next character literally.
// Characters are Unicode scalar values; there is no path separator, so "*" also crosses "/".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace quorvex {

class GlobPattern {
 public:
  // kInvalidArgument for an unterminated class, a reversed range or a trailing "\".
  static Result<GlobPattern> compile(std::string_view text);

  // At most (pattern tokens × subject characters) steps: no backtracking blow-up.
  bool matches(std::string_view subject) const;
  const std::string& text() const { return text_; }

 private:
  struct Range {
    char32_t first;
    char32_t last;
  };
  struct Token {
    enum class Kind { kLiteral, kAnyChar, kAnyRun, kClass } kind;
    char32_t literal = 0;
    bool negated = false;
    std::vector<Range> ranges;
  };

  GlobPattern() = default;
  static bool token_matches(const Token& token, char32_t c);

  std::string text_;
  std::vector<Token> tokens_;
};

}  // namespace quorvex
