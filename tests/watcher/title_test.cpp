#include "watcher/title.h"

#include <gtest/gtest.h>

#include <string>

#include "common/text.h"

namespace quorvex {
namespace {

struct TitleCase {
  std::string title;
  std::string app;
  std::string expected;
};

TEST(CleanTitleTest, Cases) {
  const std::string em = "\xE2\x80\x94";
  const std::string en = "\xE2\x80\x93";
  const TitleCase cases[] = {
      {"  (3)  Inbox   " + em + "   Mail ", "Mail", "Inbox"},
      {"(12)(4) News - Reader", "Reader", "News"},
      {"(1) (2)\t Chat", "Slack", "Chat"},
      {"(2a) Chat", "X", "(2a) Chat"},
      {"() Chat", "X", "() Chat"},
      {"(12 Chat", "X", "(12 Chat"},
      {"(7)", "X", ""},
      {"(7) \t\n", "X", ""},
      {"(7)(8)", "X", ""},
      {"(\xD9\xA3) Chat", "X", "(\xD9\xA3) Chat"},  // Arabic-Indic digit is not an ASCII digit
      {"Report " + en + " Editor " + em + " Editor", "Editor", "Report"},
      {"Report " + em + " Editor " + en + " Editor", "Editor", "Report " + em + " Editor"},
      {"Report - Editor - Editor", "Editor", "Report - Editor"},  // each suffix at most once
      {"Report - editor", "Editor", "Report - editor"},
      {"Editor", "Editor", "Editor"},
      {"- Editor", "Editor", "- Editor"},
      {"Doc  -  Editor", "Editor", "Doc"},  // whitespace folded before the suffix test
      {"a\xE2\x80\x83\xC2\xA0"
       "b\n",
       "X", "a b"},  // em space and no-break space are whitespace
      {"bad \xFF byte", "X", "bad \xEF\xBF\xBD byte"},
      {"", "X", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(clean_title(c.title, c.app), c.expected) << "title=[" << c.title << "] app=[" << c.app << "]";
  }
}

TEST(CleanTitleTest, CutsAt160ScalarValues) {
  const std::string smile = "\xF0\x9F\x98\x80";  // outside the BMP: one scalar, four bytes
  std::string title;
  for (int i = 0; i < 100; ++i) title += "a" + smile;  // 200 scalars
  const std::string cleaned = clean_title(title, "X");
  EXPECT_EQ(char_count(cleaned), 160u);
  EXPECT_EQ(cleaned, title.substr(0, 80 * 5));

  // A cut just after a space keeps the space.
  const std::string spaced = std::string(159, 'x') + " yz";
  EXPECT_EQ(clean_title(spaced, "X"), std::string(159, 'x') + " ");
  // The suffix goes before the cut: a long title still loses its application name.
  const std::string long_title = std::string(170, 'r') + " - App";
  EXPECT_EQ(clean_title(long_title, "App"), std::string(160, 'r'));
}

}  // namespace
}  // namespace quorvex
