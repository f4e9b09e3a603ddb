#include "context/access/glob_pattern.h"

#include <limits>

#include "common/text.h"

namespace quorvex {

Result<GlobPattern> GlobPattern::compile(std::string_view text) {
  const std::u32string chars = to_utf32(text);
  GlobPattern out;
  out.text_ = std::string(text);
  auto fail = [&](std::string_view why) {
    return make_error(ErrorCode::kInvalidArgument,
                      "invalid glob pattern \"" + std::string(text) + "\": " + std::string(why));
  };
  for (std::size_t i = 0; i < chars.size(); ++i) {
    const char32_t c = chars[i];
    Token token{};
    if (c == U'*') {
      // Runs of "*" mean the same as one.
      if (!out.tokens_.empty() && out.tokens_.back().kind == Token::Kind::kAnyRun) continue;
      token.kind = Token::Kind::kAnyRun;
    } else if (c == U'?') {
      token.kind = Token::Kind::kAnyChar;
    } else if (c == U'\\') {
      if (i + 1 == chars.size()) return fail("trailing escape");
      token.kind = Token::Kind::kLiteral;
      token.literal = chars[++i];
    } else if (c == U'[') {
      token.kind = Token::Kind::kClass;
      std::size_t j = i + 1;
      if (j < chars.size() && (chars[j] == U'!' || chars[j] == U'^')) {
        token.negated = true;
        ++j;
      }
      // A "]" right after the opening (or its negation) is a member, as in shells.
      bool first = true;
      bool closed = false;
      while (j < chars.size()) {
        char32_t lo = chars[j];
        if (lo == U']' && !first) {
          closed = true;
          break;
        }
        first = false;
        if (lo == U'\\') {
          if (++j == chars.size()) break;
          lo = chars[j];
        }
        char32_t hi = lo;
        if (j + 2 < chars.size() && chars[j + 1] == U'-' && chars[j + 2] != U']') {
          j += 2;
          hi = chars[j];
          if (hi == U'\\') {
            if (++j == chars.size()) break;
            hi = chars[j];
          }
          if (hi < lo) return fail("reversed range in class");
        }
        token.ranges.push_back(Range{lo, hi});
        ++j;
      }
      if (!closed) return fail("unterminated class");
      i = j;
    } else {
      token.kind = Token::Kind::kLiteral;
      token.literal = c;
    }
    out.tokens_.push_back(std::move(token));
  }
  return out;
}

bool GlobPattern::token_matches(const Token& token, char32_t c) {
  switch (token.kind) {
    case Token::Kind::kLiteral:
      return c == token.literal;
    case Token::Kind::kAnyChar:
      return true;
    case Token::Kind::kClass: {
      bool in = false;
      for (const Range& r : token.ranges) in = in || (c >= r.first && c <= r.last);
      return in != token.negated;
    }
    case Token::Kind::kAnyRun:
      break;
  }
  return false;
}

// Every token but "*" takes exactly one character, so on a mismatch it is enough to let the latest
// "*" take one character more and go on from there: an earlier "*" could only shift what the
// later one has to cover. At most (tokens × characters) steps, whatever the pattern.
bool GlobPattern::matches(std::string_view subject) const {
  const std::u32string chars = to_utf32(subject);
  constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
  std::size_t token = 0;
  std::size_t at = 0;
  std::size_t star = kNone;  // the latest "*"
  std::size_t star_at = 0;   // where the latest "*"'s run ends now
  while (at < chars.size()) {
    if (token < tokens_.size() && tokens_[token].kind == Token::Kind::kAnyRun) {
      star = token++;
      star_at = at;
    } else if (token < tokens_.size() && token_matches(tokens_[token], chars[at])) {
      ++token;
      ++at;
    } else if (star != kNone) {
      token = star + 1;
      at = ++star_at;
    } else {
      return false;
    }
  }
  while (token < tokens_.size() && tokens_[token].kind == Token::Kind::kAnyRun) ++token;
  return token == tokens_.size();
}

}  // namespace quorvex
