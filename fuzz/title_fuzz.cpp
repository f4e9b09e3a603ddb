// Title cleanup on arbitrary bytes. Input: the application class, a line feed, the raw title.
// The result is the cleaned form whatever came in: valid UTF-8, at most 160 characters, single
// spaces as the only whitespace, none leading, and none trailing unless the cut made it.
#include <cstdint>
#include <string>

#include "common/text.h"
#include "fuzz_support.h"
#include "watcher/title.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvex;
  const auto [app, title] = fuzz::split_first_line(fuzz::as_text(data, size));
  const std::string cleaned = clean_title(title, trim(app));

  FUZZ_CHECK(is_valid_utf8(cleaned), "the cleaned title is UTF-8");
  const std::u32string chars = to_utf32(cleaned);
  FUZZ_CHECK(chars.size() <= kMaxTitleChars, "the cleaned title holds at most 160 characters");
  for (std::size_t i = 0; i < chars.size(); ++i) {
    const char32_t c = chars[i];
    FUZZ_CHECK(c == U' ' || !is_unicode_whitespace(c), "only spaces remain as whitespace");
    if (c != U' ') continue;
    FUZZ_CHECK(i > 0, "no leading space");
    FUZZ_CHECK(chars[i - 1] != U' ', "no run of spaces");
    FUZZ_CHECK(i + 1 < chars.size() || chars.size() == kMaxTitleChars, "no trailing space unless cut there");
  }
  return 0;
}
