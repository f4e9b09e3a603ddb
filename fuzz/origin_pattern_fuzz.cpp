// Origin patterns on arbitrary text. Input: the pattern text, a line feed, a page address. A
// pattern that compiles matches the page at its own address.
#include <cstdint>

#include "context/access/origin_pattern.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvex;
  const auto [text, url] = fuzz::split_first_line(fuzz::as_text(data, size));
  (void)url_origin(url);
  auto pattern = OriginPattern::compile(text);
  if (!pattern) return 0;
  (void)pattern->matches(url);
  FUZZ_CHECK(pattern->matches(text), "a pattern matches its own origin");
  return 0;
}
