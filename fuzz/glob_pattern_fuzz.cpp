// Window-label globs on arbitrary text. Input: the pattern, a line feed, a label. Matching must
// finish quickly for any pattern (libFuzzer's timeout catches a blow-up), and a label written as
// a pattern with every character escaped matches that label and nothing longer.
#include <cstdint>
#include <string>

#include "common/text.h"
#include "context/access/glob_pattern.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvex;
  const auto [text, label] = fuzz::split_first_line(fuzz::as_text(data, size));
  if (auto glob = GlobPattern::compile(text)) (void)glob->matches(label);

  std::u32string escaped;
  for (const char32_t c : to_utf32(label)) escaped += {U'\\', c};
  auto exact = GlobPattern::compile(to_utf8(escaped));
  FUZZ_CHECK(exact.ok(), "an escaped label compiles");
  FUZZ_CHECK(exact->matches(label), "an escaped label matches itself");
  FUZZ_CHECK(!exact->matches(std::string(label) + "x"), "an escaped label matches nothing longer");
  auto within = GlobPattern::compile("*" + to_utf8(escaped) + "*");
  FUZZ_CHECK(within.ok() && within->matches("<" + std::string(label) + ">"),
             "*label* matches around the label");
  return 0;
}
