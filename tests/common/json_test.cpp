/*
 * Tests the strict JSON reader and its helpers. parse_strict accepts exactly one value with
 * surrounding white space. It refuses trailing bytes, embedded NULs, out-of-range numbers and a
 * member name repeated within one object, with a fixed message for each kind of failure.
 * ParseOptions can narrow which repeats fail, either by depth and name or by the path to the
 * object, and can refuse a leading byte order mark. as_int64 and dump_replacing cover integer
 * extraction and UTF-8-safe output.
 */
#include "common/json.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex::json {
namespace {

using namespace std::string_literals;

// error is compared only when ok is false.
struct ParseCase {
  const char* name;
  std::string text;
  bool ok;
  const char* error = "";
};

class ParseStrictTest : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseStrictTest, AcceptsExactlyOneValue) {
  const ParseCase& c = GetParam();
  const Result<Json> parsed = parse_strict(c.text);
  ASSERT_EQ(parsed.ok(), c.ok) << c.text;
  if (!c.ok) {
    EXPECT_EQ(parsed.error().message, c.error);
  }
}

// The "s literals keep embedded NUL bytes in the std::string; a plain literal would end the text
// at the first NUL. The final lambda names each instance after its case.
INSTANTIATE_TEST_SUITE_P(
    Texts, ParseStrictTest,
    testing::Values(ParseCase{"object", R"({"a":1})", true},
                    ParseCase{"white_space_around", " \n[1, 2]\t ", true},
                    ParseCase{"nul_then_garbage", "{\"ids\":[]}\0}}}"s, false, "not valid JSON"},
                    ParseCase{"nul_inside_string", "\"a\0b\""s, false, "not valid JSON"},
                    ParseCase{"space_then_garbage", R"({"ids":[]} }}})", false, "not valid JSON"},
                    ParseCase{"number_out_of_range", "[1e400]", false, "not valid JSON"},
                    ParseCase{"empty", "", false, "not valid JSON"},
                    ParseCase{"repeat_top", R"({"a":1,"a":2})", false, R"(member "a" appears twice)"},
                    ParseCase{"repeat_nested", R"([{"b":{"c":1,"c":1}}])", false,
                              R"(member "c" appears twice)"},
                    ParseCase{"same_name_in_siblings", R"([{"a":1},{"a":2}])", true},
                    ParseCase{"same_name_at_two_levels", R"({"a":{"a":1}})", true}),
    [](const testing::TestParamInfo<ParseCase>& row) { return std::string(row.param.name); });

TEST(ParseStrictTest, RepeatCheckChoosesWhichRepeatsFail) {
  ParseOptions options;
  // Only the top-level object is at depth 1 and an object inside an array is at depth 2. So
  // {"app":1,"app":2} passes, [{"x":1,"x":2}] passes, and only [{"app":...}] with its repeat
  // fails.
  options.repeats_fail = [](std::size_t depth, std::string_view name) { return depth == 2 && name == "app"; };
  EXPECT_TRUE(parse_strict(R"([{"x":1,"x":2}])", options).ok());
  EXPECT_TRUE(parse_strict(R"({"app":1,"app":2})", options).ok());
  EXPECT_FALSE(parse_strict(R"([{"app":1,"app":2}])", options).ok());
}

TEST(ParseStrictTest, RepeatAtCheckIsToldWhereTheObjectLies) {
  std::vector<std::string> seen;
  ParseOptions options;
  // path lists the steps from the root to the object holding the repeat, and the top-level object
  // gives an empty path.
  options.repeats_fail_at = [&seen](std::span<const PathStep> path, std::string_view name) {
    std::string where;
    for (const PathStep& step : path)
      where += step.is_index ? "/" + std::to_string(step.index) : "/" + std::string(step.member);
    seen.push_back(where + ":" + std::string(name));
    // Only the object at /list/2 refuses its repeats.
    return where == "/list/2";
  };
  // Elements before the object are counted whatever they are: scalars, arrays and objects.
  EXPECT_TRUE(parse_strict(R"({"a":1,"a":2,"list":[{"b":1,"b":1},[{"c":{"d":1,"d":1}}]]})", options).ok());
  // Each repeat is reported once with its path: the top object's "a", the first list element's
  // "b", and the "d" inside member c of the first element of the nested array.
  EXPECT_EQ(seen, (std::vector<std::string>{":a", "/list/0:b", "/list/1/0/c:d"}));
  // The object follows a number and an empty array, so its index is 2 and its repeated "b" fails.
  const Result<Json> refused = parse_strict(R"({"list":[0,[],{"b":1,"b":2}]})", options);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, R"(member "b" appears twice)");
}

TEST(ParseStrictTest, ByteOrderMarkIsSkippedUnlessRefused) {
  // A UTF-8 byte order mark before the value.
  const std::string text = "\xEF\xBB\xBF[1]";
  EXPECT_TRUE(parse_strict(text).ok());
  ParseOptions options;
  options.reject_bom = true;
  EXPECT_FALSE(parse_strict(text, options).ok());
}

TEST(AsInt64Test, TakesOnlyIntegersInRange) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> value;
  };
  // The whole int64 range is accepted and one past the maximum is not. Numbers written with a
  // fraction or an exponent are refused even when integral, as are strings and booleans.
  const Case cases[] = {
      {"0", 0},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", std::nullopt},
      {"1.0", std::nullopt},
      {"1e3", std::nullopt},
      {"\"1\"", std::nullopt},
      {"true", std::nullopt},
  };
  for (const Case& c : cases) {
    const Result<Json> parsed = parse_strict(c.text);
    ASSERT_TRUE(parsed.ok()) << c.text;
    EXPECT_EQ(as_int64(*parsed), c.value) << c.text;
  }
}

TEST(DumpReplacingTest, ReplacesInvalidUtf8) {
  EXPECT_EQ(dump_replacing(Json("a\xFF")), "\"a\xEF\xBF\xBD\"");
  // OrderedJson output keeps members in insertion order rather than sorting them.
  EXPECT_EQ(dump_replacing(OrderedJson{{"b", 1}, {"a", 2}}), R"({"b":1,"a":2})");
}

}  // namespace
}  // namespace quorvex::json
