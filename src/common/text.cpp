/*
 * Converts between UTF-8 and UTF-32 with ICU's macros. The trim, fold, truncate and count helpers
 * work on the UTF-32 form, so they operate on scalar values after each bad sequence has become
 * U+FFFD. to_lower goes through an icu::UnicodeString instead. is_valid_utf8 is the one function
 * that reports bad input instead of replacing it.
 */
#include "common/text.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace quorvex {

bool is_valid_utf8(std::string_view text) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < length) {
    UChar32 c = 0;
    // U8_NEXT moves i past one sequence and sets c negative when the sequence is malformed, so a
    // single bad sequence ends the check.
    U8_NEXT(s, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

bool contains_nul(std::string_view text) noexcept { return text.find('\0') != std::string_view::npos; }

std::u32string to_utf32(std::string_view text) {
  std::u32string out;
  // One slot per byte, which is the most scalar values a UTF-8 text can decode to.
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < length) {
    UChar32 c = 0;
    // A malformed sequence yields U+FFFD and decoding continues, so no negative value ever reaches
    // the output.
    U8_NEXT_OR_FFFD(s, i, length, c);
    out.push_back(static_cast<char32_t>(c));
  }
  return out;
}

std::string to_utf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) {
    uint8_t buf[4];
    int32_t n = 0;
    UBool error = false;
    // U8_APPEND writes 1 to 4 bytes and sets error for a surrogate or a value above U+10FFFF.
    U8_APPEND(buf, n, 4, static_cast<UChar32>(c), error);
    if (error) {
      // The three UTF-8 bytes of U+FFFD, written in place of a char32_t that is not a scalar
      // value.
      out += "\xEF\xBF\xBD";
    } else {
      out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
    }
  }
  return out;
}

std::string to_lower(std::string_view text) {
  icu::UnicodeString u =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // The root locale keeps the mapping independent of the user's language, so there is no Turkish
  // dotless-i rule, for example.
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

bool is_unicode_whitespace(char32_t c) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE) != 0;
}

std::string trim(std::string_view text) {
  std::u32string u = to_utf32(text);
  size_t begin = 0;
  size_t end = u.size();
  while (begin < end && is_unicode_whitespace(u[begin])) ++begin;
  while (end > begin && is_unicode_whitespace(u[end - 1])) --end;
  return to_utf8(std::u32string_view(u).substr(begin, end - begin));
}

std::string fold_whitespace(std::string_view text) {
  std::u32string out;
  bool pending_space = false;
  for (char32_t c : to_utf32(text)) {
    if (is_unicode_whitespace(c)) {
      // Whitespace before the first kept character leaves pending_space false. Trailing whitespace
      // sets it, but nothing follows. So " a  b " becomes "a b".
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out.push_back(U' ');
    pending_space = false;
    out.push_back(c);
  }
  return to_utf8(out);
}

std::string truncate_chars(std::string_view text, std::size_t max_chars) {
  std::u32string u = to_utf32(text);
  // The cut happens after decoding, so a multi-byte character is never split; each bad sequence
  // counts as one character.
  if (u.size() > max_chars) u.resize(max_chars);
  return to_utf8(u);
}

std::size_t char_count(std::string_view text) { return to_utf32(text).size(); }

}  // namespace quorvex
