/*
 * Tests that JsonReply holds a success flag and the reply as JSON text. A default reply is a
 * successful null, and values keep their members in insertion order. Errors become a JSON string
 * with ok false, and bytes that are not valid UTF-8 come out as U+FFFD instead of throwing.
 */
#include "common/json_reply.h"

#include <gtest/gtest.h>

namespace quorvex {
namespace {

TEST(JsonReplyTest, ValuesAndErrorsAreJsonText) {
  struct Case {
    const char* name;
    JsonReply reply;
    bool ok;
    const char* json;
  };
  const Case cases[] = {
      {"default", JsonReply{}, true, "null"},
      {"object", JsonReply::value({{"port", 43117}, {"a", "b"}}), true, R"({"port":43117,"a":"b"})"},
      {"error", JsonReply::error("BadStatus"), false, R"("BadStatus")"},
      {"escaped", JsonReply::error("quote \" and \\"), false, R"("quote \" and \\")"},
      // Text that is not UTF-8 is answered, not thrown.
      {"invalid utf-8 value", JsonReply::value("\xFF"), true, "\"\xEF\xBF\xBD\""},
      {"invalid utf-8 error", JsonReply::error("\xFF"), false, "\"\xEF\xBF\xBD\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.reply.ok, c.ok) << c.name;
    EXPECT_EQ(c.reply.json, c.json) << c.name;
  }
}

}  // namespace
}  // namespace quorvex
