// Title cleanup: the text that names a span and, lower-cased, forms part of its signal key.
#pragma once

#include <string>
#include <string_view>

namespace quorvex {

// Longest cleaned title, in Unicode scalar values.
inline constexpr std::size_t kMaxTitleChars = 160;

// Folds whitespace runs to single spaces, strips leading all-digit counters such as "(3) ", then
// removes one " — app", one " – app" and one " - app" suffix (in that order, byte-exact), and
// keeps the first 160 scalar values. `app` is the trimmed application class. Invalid UTF-8 in
// `title` reads as U+FFFD. Pure; any thread.
std::string clean_title(std::string_view title, std::string_view app);

}  // namespace quorvex
