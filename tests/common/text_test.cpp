#include "common/text.h"

#include <gtest/gtest.h>

namespace quorvex {
namespace {

struct TextCase {
  const char* input;
  const char* expected;
};

TEST(TextTest, LowerCaseUsesFullMappingAndFinalSigma) {
  const TextCase cases[] = {
      {"Firefox", "firefox"}, {"ΟΔΟΣ", "οδος"},  // final capital sigma becomes ς
      {"İ", "i\xCC\x87"},                        // full mapping: dotted capital I lower-cases to i + U+0307
      {"ÄÖÜ", "äöü"},         {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},  // Deseret, outside the BMP
  };
  for (const auto& c : cases) EXPECT_EQ(to_lower(c.input), c.expected) << c.input;
}

TEST(TextTest, WhitespaceTrimAndFold) {
  EXPECT_EQ(trim("\xE2\x80\x83  a b \t\n"), "a b");  // U+2003 em space is whitespace
  EXPECT_EQ(fold_whitespace("  a \t\n b\xC2\xA0"
                            "c  "),
            "a b c");
  EXPECT_EQ(fold_whitespace(" \t "), "");
}

TEST(TextTest, Utf8ChecksAndCuts) {
  EXPECT_TRUE(is_valid_utf8("h\xC3\xA9llo"));
  EXPECT_FALSE(is_valid_utf8("\xC3"));          // cut inside a character
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));  // surrogate
  EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));      // overlong
  EXPECT_EQ(truncate_chars("a\xF0\x9F\x98\x80"
                           "bc",
                           2),
            "a\xF0\x9F\x98\x80");
  EXPECT_EQ(char_count("a\xF0\x9F\x98\x80"), 2u);
  EXPECT_EQ(to_utf8(to_utf32("a\xFF"
                             "b")),
            "a\xEF\xBF\xBD"
            "b");
}

}  // namespace
}  // namespace quorvex
