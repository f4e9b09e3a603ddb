// Unicode text helpers over UTF-8 (ICU underneath). Character counts are Unicode scalar values;
// whitespace is the Unicode White_Space property. Invalid UTF-8 input is read with each bad
// sequence as U+FFFD.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvex {

// True when `text` is well-formed UTF-8 (no surrogates, no overlongs, nothing past U+10FFFF).
bool is_valid_utf8(std::string_view text);

// True when `text` holds a NUL byte. The JSON reader takes a NUL for the end of its input, so a
// text with one must be refused before it is parsed.
bool contains_nul(std::string_view text) noexcept;

// The Unicode default full lower-case mapping (root locale; final sigma handled in context).
std::string to_lower(std::string_view text);

bool is_unicode_whitespace(char32_t c);

// Without leading and trailing whitespace.
std::string trim(std::string_view text);

// Split at runs of whitespace, empty pieces dropped, joined by one space.
std::string fold_whitespace(std::string_view text);

// The first `max_chars` scalar values of `text`.
std::string truncate_chars(std::string_view text, std::size_t max_chars);

// Number of scalar values.
std::size_t char_count(std::string_view text);

// Decodes to UTF-32 and back, with bad sequences as U+FFFD.
std::u32string to_utf32(std::string_view text);
std::string to_utf8(std::u32string_view text);

}  // namespace quorvex
