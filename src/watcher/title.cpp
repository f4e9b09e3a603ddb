#include "watcher/title.h"

#include "common/text.h"

namespace quorvex {
namespace {

// Strips "(digits)" counters from the front, each followed by optional whitespace.
std::u32string strip_counters(std::u32string text) {
  while (!text.empty() && text.front() == U'(') {
    const std::size_t close = text.find(U')', 1);
    if (close == std::u32string::npos || close == 1) break;
    bool digits = true;
    for (std::size_t i = 1; i < close; ++i) {
      if (text[i] < U'0' || text[i] > U'9') {
        digits = false;
        break;
      }
    }
    if (!digits) break;
    std::size_t rest = close + 1;
    while (rest < text.size() && is_unicode_whitespace(text[rest])) ++rest;
    text.erase(0, rest);
  }
  return text;
}

void remove_suffix_once(std::string& text, const std::string& suffix) {
  if (text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0) {
    text.resize(text.size() - suffix.size());
  }
}

}  // namespace

std::string clean_title(std::string_view title, std::string_view app) {
  std::string text = to_utf8(strip_counters(to_utf32(fold_whitespace(title))));
  const std::string name(app);
  remove_suffix_once(text, " \xE2\x80\x94 " + name);  // em dash
  remove_suffix_once(text, " \xE2\x80\x93 " + name);  // en dash
  remove_suffix_once(text, " - " + name);
  return truncate_chars(text, kMaxTitleChars);
}

}  // namespace quorvex
