#include "context/access/glob_pattern.h"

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
      // Runs of "*" mean the same as one; keeping one keeps matching linear in practice.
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

bool GlobPattern::matches(std::string_view subject) const {
  const std::u32string chars = to_utf32(subject);
  return match_from(0, chars);
}

bool GlobPattern::match_from(std::size_t token, std::u32string_view rest) const {
  for (; token < tokens_.size(); ++token) {
    const Token& t = tokens_[token];
    if (t.kind == Token::Kind::kAnyRun) {
      for (std::size_t skip = 0; skip <= rest.size(); ++skip) {
        if (match_from(token + 1, rest.substr(skip))) return true;
      }
      return false;
    }
    if (rest.empty()) return false;
    const char32_t c = rest.front();
    bool ok = false;
    switch (t.kind) {
      case Token::Kind::kLiteral:
        ok = c == t.literal;
        break;
      case Token::Kind::kAnyChar:
        ok = true;
        break;
      case Token::Kind::kClass: {
        bool in = false;
        for (const Range& r : t.ranges) in = in || (c >= r.first && c <= r.last);
        ok = in != t.negated;
        break;
      }
      case Token::Kind::kAnyRun:
        break;
    }
    if (!ok) return false;
    rest.remove_prefix(1);
  }
  return rest.empty();
}

}  // namespace quorvex
