// Decoders, port parsing and the "/open" path rules: pure functions, no server.
#include "bridge/decode.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bridge/bridge_state.h"
#include "bridge/open_path.h"
#include "test_util.h"

namespace quorvex {
namespace {

struct BatchCase {
  const char* name;
  std::string json;
  bool ok;
  std::vector<WebSpan> spans;  // when ok
};

const std::vector<BatchCase>& batch_cases() {
  static const std::vector<BatchCase> cases = {
      {"named", R"({"spans":[{"host":"h","title":"t","startTs":1,"endTs":2}]})", true, {{"h", "t", 1, 2}}},
      {"member order free",
       R"({"spans":[{"endTs":2,"startTs":1,"title":"t","host":"h"}]})",
       true,
       {{"h", "t", 1, 2}}},
      {"positional span", R"({"spans":[["h","t",1,2]]})", true, {{"h", "t", 1, 2}}},
      {"positional batch",
       R"([[["h","t",1,2],{"host":"g","title":"","startTs":-5,"endTs":0}]])",
       true,
       {{"h", "t", 1, 2}, {"g", "", -5, 0}}},
      {"empty", R"({"spans":[]})", true, {}},
      {"other members ignored",
       R"({"v":2,"spans":[{"host":"h","x":[1,{"y":null}],"title":"t","startTs":1,"endTs":2}]})",
       true,
       {{"h", "t", 1, 2}}},
      {"ignored member may repeat its own members", R"({"x":{"a":1,"a":2},"spans":[]})", true, {}},
      {"int64 bounds",
       R"({"spans":[["h","t",-9223372036854775808,9223372036854775807]]})",
       true,
       {{"h", "t", INT64_MIN, INT64_MAX}}},
      {"escapes decoded", R"({"spans":[["h\u00e9","a\nb",1,2]]})", true, {{"h\xC3\xA9", "a\nb", 1, 2}}},
      {"whitespace around", " \n{\"spans\":[]}\t ", true, {}},

      {"exponent", R"({"spans":[{"host":"h","title":"t","startTs":1.5e12,"endTs":2}]})", false, {}},
      {"fraction", R"({"spans":[["h","t",1,2.0]]})", false, {}},
      {"above int64", R"({"spans":[["h","t",9223372036854775808,2]]})", false, {}},
      {"below int64", R"({"spans":[["h","t",-9223372036854775809,2]]})", false, {}},
      {"ts as string", R"({"spans":[["h","t","1",2]]})", false, {}},
      {"host not a string", R"({"spans":[[1,"t",1,2]]})", false, {}},
      {"null title", R"({"spans":[["h",null,1,2]]})", false, {}},
      {"missing field", R"({"spans":[{"host":"h","startTs":1,"endTs":2}]})", false, {}},
      {"repeated span member",
       R"({"spans":[{"host":"h","host":"g","title":"t","startTs":1,"endTs":2}]})",
       false,
       {}},
      {"repeated spans", R"({"spans":[],"spans":[]})", false, {}},
      {"missing spans", R"({})", false, {}},
      {"spans null", R"({"spans":null})", false, {}},
      {"spans object", R"({"spans":{}})", false, {}},
      {"span not a record", R"({"spans":[5]})", false, {}},
      {"positional too short", R"({"spans":[["h","t",1]]})", false, {}},
      {"positional too long", R"({"spans":[["h","t",1,2,3]]})", false, {}},
      {"positional too long by a container", R"({"spans":[["h","t",1,2,[]]]})", false, {}},
      {"positional too long by an object", R"({"spans":[["h","t",1,2,{}]]})", false, {}},
      {"positional batch too long", R"([[],[]])", false, {}},
      {"empty positional batch", R"([])", false, {}},
      {"top-level scalar", R"("spans")", false, {}},
      {"trailing text", R"({"spans":[]} x)", false, {}},
      {"two values", R"({"spans":[]}{"spans":[]})", false, {}},
      {"cut short", R"({"spans":[)", false, {}},
      {"empty text", "", false, {}},
      {"byte order mark", "\xEF\xBB\xBF{\"spans\":[]}", false, {}},
      // The JSON reader would stop at the NUL and see a complete value.
      {"NUL then garbage", R"({"spans":[]})" + std::string(1, '\0') + "garbage", false, {}},
      {"NUL alone after the value", R"({"spans":[]})" + std::string(1, '\0'), false, {}},
      {"NUL before the value", std::string(1, '\0') + R"({"spans":[]})", false, {}},
      {"lone surrogate escape", R"({"spans":[["\ud800","t",1,2]]})", false, {}},
  };
  return cases;
}

TEST(DecodeSpanBatch, Cases) {
  for (const BatchCase& c : batch_cases()) {
    SCOPED_TRACE(c.name);
    const Result<SpanBatch> batch = deserialize_span_batch(c.json);
    ASSERT_EQ(batch.ok(), c.ok) << c.json << (batch.ok() ? "" : " -> " + batch.error().message);
    if (c.ok) {
      EXPECT_EQ(batch->spans, c.spans);
    }
  }
}

TEST(DecodeSpanBatch, DeepNestingInIgnoredMemberDecodes) {
  // Nothing of an ignored member is kept, however deep it goes.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  EXPECT_OK(deserialize_span_batch(R"({"x":)" + deep + R"(,"spans":[]})"));
}

TEST(DecodeWebSpan, SingleRecordAndList) {
  const Result<WebSpan> span = deserialize_web_span(R"({"host":"h","title":"t","startTs":1,"endTs":2})");
  ASSERT_OK(span);
  EXPECT_EQ(*span, (WebSpan{"h", "t", 1, 2}));
  EXPECT_FALSE(deserialize_web_span(R"(["h","t",1])").ok());

  const Result<std::vector<WebSpan>> list = deserialize_web_span_list(R"([["h","t",1,2],["g","u",3,4]])");
  ASSERT_OK(list);
  EXPECT_EQ(list->size(), 2u);
  EXPECT_FALSE(deserialize_web_span_list(R"({"spans":[]})").ok());
}

TEST(DecodeErrors, NameTheExpectedRecord) {
  EXPECT_EQ(describe_span_batch(), "struct SpanBatch");
  EXPECT_EQ(describe_web_span(), "struct WebSpan");
  EXPECT_EQ(describe_open_request(), "struct OpenRequest");
  const auto span = deserialize_span_batch(R"({"spans":[5]})");
  ASSERT_FALSE(span.ok());
  EXPECT_NE(span.error().message.find("struct WebSpan"), std::string::npos) << span.error().message;
  const auto open = deserialize_open_request("7");
  ASSERT_FALSE(open.ok());
  EXPECT_NE(open.error().message.find("struct OpenRequest"), std::string::npos) << open.error().message;
}

TEST(DecodeOpenRequest, Cases) {
  struct Case {
    std::string json;
    bool ok;
    std::optional<std::string> path;
  };
  const Case cases[] = {
      {R"({"path":"/x"})", true, "/x"},
      {R"({"path":null})", true, std::nullopt},
      {R"({})", true, std::nullopt},
      {R"({"other":1})", true, std::nullopt},
      {R"(["/x"])", true, "/x"},
      {R"([null])", true, std::nullopt},
      {R"([])", false, std::nullopt},
      {R"(["/x","/y"])", false, std::nullopt},
      {R"({"path":"/x","path":"/y"})", false, std::nullopt},
      {R"({"path":5})", false, std::nullopt},
      {R"({"path":["/x"]})", false, std::nullopt},
      {R"("/x")", false, std::nullopt},
      {"", false, std::nullopt},
      {R"({"path":"/x"})" + std::string(1, '\0') + "}}}", false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const Result<OpenRequest> open = deserialize_open_request(c.json);
    ASSERT_EQ(open.ok(), c.ok);
    if (c.ok) {
      EXPECT_EQ(open->path, c.path);
    }
  }
}

TEST(BridgePort, ParsesEnvironmentText) {
  struct Case {
    std::optional<std::string> text;
    std::uint16_t port;
  };
  const Case cases[] = {
      {"8080", 8080},
      {"+8080", 8080},
      {"0008080", 8080},
      {"65535", 65535},
      {"0", 0},
      {"+0", 0},
      {std::nullopt, 43117},
      {"", 43117},
      {"+", 43117},
      {" 8080", 43117},
      {"8080 ", 43117},
      {"-1", 43117},
      {"65536", 43117},
      {"99999999999999999999", 43117},
      {"++80", 43117},
      {"80a", 43117},
      {"0x50", 43117},
      {"\xD9\xA1", 43117} /* Arabic-Indic digit one */,
      {"\xFF", 43117},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.value_or("<unset>"));
    EXPECT_EQ(parse_bridge_port(c.text ? std::optional<std::string_view>(*c.text) : std::nullopt), c.port);
  }
}

TEST(BridgePort, FromEnvironment) {
  {
    testing::ScopedEnv env(kBridgePortEnv, "+8080");
    const auto state = bridge_state_from_env();
    EXPECT_EQ(state->port, 8080);
    EXPECT_EQ(state->last_web_ts.load(), 0);
  }
  testing::ScopedEnv env(kBridgePortEnv, nullptr);
  EXPECT_EQ(bridge_state_from_env()->port, 43117);
}

TEST(OpenPath, CharacterTest) {
  struct Case {
    std::string path;
    bool ok;
  };
  const Case cases[] = {
      {"/tasks?id=5&view=week", true},
      {"/", true},
      {"/a-b_c.d%20+e", true},
      {"/" + std::string(199, 'a'), true},
      {"/" + std::string(200, 'a'), false},
      {"//other.example", false},
      {"/a b", false},
      {"/\xC3\xA4", false},
      {"tasks", false},
      {"", false},
      {"/a'b", false},
      {"/a\\b", false},
      {"/a#b", false},
      {"/a\nb", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(is_navigable_path(c.path), c.ok);
  }
}

TEST(OpenPath, PathAndQueryOfAddress) {
  struct Case {
    std::string url;
    std::string expected;
  };
  const Case cases[] = {
      {"http://localhost:3030/tasks?id=5&view=week", "/tasks?id=5&view=week"},
      {"https://app.example/today#top", "/today"},
      {"https://app.example/a?", "/a?"},
      {"https://app.example", "/"},
      {"https://app.example/a%20b?q=%41", "/a%20b?q=%41"},
      {"not a url", ""},
      {"about:blank", "blank"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(path_and_query(c.url), c.expected);
  }
}

}  // namespace
}  // namespace quorvex
