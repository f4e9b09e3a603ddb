/*
 * Checks that pending_activity_to_json writes key, then minutes, and adds pageTitles only when
 * titles exist, by comparing the dumped text.
 */
#include <gtest/gtest.h>

#include "classify/classify.h"

namespace quorvex {
namespace {

TEST(PendingActivityJsonTest, MembersInOrderAndPageTitlesOnlyWhenPresent) {
  struct Row {
    PendingActivity activity;
    const char* expected;
  };
  const Row rows[] = {
      {{"code", 25, {}}, R"({"key":"code","minutes":25})"},
      {{"web::a.com", 16, {"Home", "Docs"}},
       R"({"key":"web::a.com","minutes":16,"pageTitles":["Home","Docs"]})"},
  };
  for (const Row& row : rows) EXPECT_EQ(pending_activity_to_json(row.activity).dump(), row.expected);
}

}  // namespace
}  // namespace quorvex
