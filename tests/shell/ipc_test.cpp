/*
 * Checks the shell's IPC helpers without a web view: decoding a command name from an IPC path and
 * arguments from a URI query, the origin, event-name and channel-key checks, the registry that
 * ties event listeners to a channel, and the JSON lines and error replies the shell writes. Each
 * table-driven test pairs an input with its expected result and streams the input into the failure
 * message, so a failing row names itself. The EventChannels tests run one sequence of open,
 * listen, unlisten, close and close_window calls, and each step depends on the state the previous
 * one left.
 */
#include "shell/ipc.h"

#include <gtest/gtest.h>

namespace quorvex {
namespace {

// The path must be one slash followed by a single percent-decoded segment. An empty segment, a
// missing leading slash, a second slash, a truncated or non-hex escape, or decoded bytes that are
// not UTF-8 all give nullopt. The encoded and raw forms of ':' and '|' decode to the same name.
TEST(IpcPathTest, DecodesTheCommandName) {
  struct Case {
    const char* path;
    std::optional<std::string> command;
  } cases[] = {
      {"/app_url", "app_url"},
      {"/plugin%3Aevent%7Clisten", "plugin:event|listen"},
      {"/plugin:event|listen", "plugin:event|listen"},
      {"/caf%C3%A9", "caf\xC3\xA9"},
      {"/", std::nullopt},
      {"", std::nullopt},
      {"app_url", std::nullopt},
      {"/a/b", std::nullopt},
      {"/a%2", std::nullopt},
      {"/a%zz", std::nullopt},
      {"/%FF", std::nullopt},  // not UTF-8
  };
  for (const auto& c : cases) EXPECT_EQ(command_from_ipc_path(c.path), c.command) << c.path;
}

// The arguments are the percent-decoded text after '?'. A missing or empty query gives an empty
// string, not nullopt. The '#' fragment is cut off, while an encoded '%23' survives as '#'. Bad
// escapes give nullopt.
TEST(IpcArgsTest, TakesThePercentDecodedQuery) {
  struct Case {
    const char* uri;
    std::optional<std::string> args;
  } cases[] = {
      {"quorvex-ipc://localhost/app_url", ""},
      {"quorvex-ipc://localhost/app_url?", ""},
      {"quorvex-ipc://localhost/get_drafts?%7B%22day%22%3A%222026-01-02%22%7D", R"({"day":"2026-01-02"})"},
      {"quorvex-ipc://localhost/x?a%20b%3Fc%23d#fragment", "a b?c#d"},
      {"quorvex-ipc://localhost/x?%E2%80%94", "\xE2\x80\x94"},
      {"quorvex-ipc://localhost/x?%zz", std::nullopt},
      {"quorvex-ipc://localhost/x?%4", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ipc_args_from_uri(c.uri), c.args) << c.uri;
}

// Only origins with both a scheme and a host pass. The opaque "null" origin, an empty string, a
// file URL with no host and a bare host are refused. local_origin builds the origin of a custom
// scheme served from localhost.
TEST(IpcOriginTest, AdmitsOnlyTupleOrigins) {
  struct Case {
    const char* origin;
    bool ok;
  } cases[] = {
      {"http://localhost:3030", true},
      {"quorvex-app://localhost", true},
      {"https://app.quorvex.com", true},
      {"null", false},
      {"", false},
      {"file://", false},
      {"localhost", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_acceptable_origin(c.origin), c.ok) << c.origin;
  EXPECT_EQ(local_origin("quorvex-app"), "quorvex-app://localhost");
}

// Letters, digits, '-', '_', ':' and '/' pass. Spaces, single and double quotes, semicolons,
// parentheses and non-ASCII bytes are refused.
TEST(EventNameTest, AllowsTheShellsCharacterSet) {
  for (const char* ok : {"desktop-auth", "deep-link://new-url", "a_b", "A1"}) {
    EXPECT_TRUE(is_valid_event_name(ok)) << ok;
  }
  for (const char* bad : {"", "a b", "a'b", "a\"b", "x;alert(1)", "caf\xC3\xA9"}) {
    EXPECT_FALSE(is_valid_event_name(bad)) << bad;
  }
}

// There are three channels. a and c share the development origin but sit in different windows, and
// b is the local one. Listener ids are scoped to their channel, so a and b can both hold id 1.
// listeners() returns entries in registration order across channels, as {a,1},{a,2},{b,1} shows.
// close(a) drops a's listeners. close_window returns the keys it closed and leaves c in "second",
// so size() ends at 1.
TEST(EventChannelsTest, ListenersBelongToTheChannelOfTheirWindowAndOrigin) {
  const std::string a(32, 'a'), b(32, 'b'), c(32, 'c');
  const std::string dev = "http://localhost:3030";
  EventChannels ch;
  ASSERT_TRUE(ch.open(a, "main", dev, false));
  ASSERT_TRUE(ch.open(b, "main", "quorvex-app://localhost", true));
  ASSERT_TRUE(ch.open(c, "second", dev, false));
  EXPECT_FALSE(ch.open(a, "main", dev, false)) << "a key is opened once";

  EXPECT_TRUE(ch.listen(a, "main", dev, "desktop-auth", 1));
  EXPECT_TRUE(ch.listen(a, "main", dev, "desktop-auth", 2));
  EXPECT_TRUE(ch.listen(b, "main", "quorvex-app://localhost", "desktop-auth", 1));
  EXPECT_TRUE(ch.listen(c, "second", dev, "desktop-auth", 4));
  // Another origin, another window or an unknown key cannot add to a channel.
  EXPECT_FALSE(ch.listen(a, "main", "http://localhost:3031", "desktop-auth", 9));
  EXPECT_FALSE(ch.listen(a, "second", dev, "desktop-auth", 9));
  EXPECT_FALSE(ch.listen(std::string(32, 'd'), "main", dev, "desktop-auth", 9));
  EXPECT_FALSE(ch.unlisten(a, "main", "http://localhost:3031", "desktop-auth", 1));

  auto ids = [&](const std::string& window, const std::string& event) {
    std::vector<std::pair<std::string, std::int64_t>> out;
    for (const auto& l : ch.listeners(window, event)) out.emplace_back(l.channel, l.id);
    return out;
  };
  using Ids = std::vector<std::pair<std::string, std::int64_t>>;
  EXPECT_EQ(ids("main", "desktop-auth"), (Ids{{a, 1}, {a, 2}, {b, 1}}));
  auto local = ch.listeners("main", "desktop-auth").back();
  EXPECT_TRUE(local.local);
  EXPECT_EQ(local.origin, "quorvex-app://localhost");
  EXPECT_TRUE(ids("main", "other").empty());

  EXPECT_TRUE(ch.unlisten(a, "main", dev, "desktop-auth", 1));
  EXPECT_TRUE(ch.unlisten(a, "main", dev, "desktop-auth", 99));  // unknown id: nothing happens
  EXPECT_EQ(ids("main", "desktop-auth"), (Ids{{a, 2}, {b, 1}}));
  ch.close(a);
  EXPECT_EQ(ids("main", "desktop-auth"), (Ids{{b, 1}}));
  EXPECT_FALSE(ch.listen(a, "main", dev, "desktop-auth", 1)) << "a closed channel takes no listener";
  EXPECT_EQ(ch.close_window("main"), (std::vector<std::string>{b}));
  EXPECT_TRUE(ids("main", "desktop-auth").empty());
  EXPECT_EQ(ids("second", "desktop-auth"), (Ids{{c, 4}}));
  EXPECT_EQ(ch.size(), 1u);
}

// key(i) writes i in base 16 into the first two characters, low digit first. For example, i = 17
// gives "11" followed by thirty '0'. The keys stay distinct and valid while i is below 256. Once
// the limit is full, one more open fails, and closing any key frees a slot.
TEST(EventChannelsTest, OpensAtMostTheLimit) {
  EventChannels ch;
  auto key = [](std::size_t i) {
    std::string k(32, '0');
    k[0] = "0123456789abcdef"[i % 16];
    k[1] = "0123456789abcdef"[i / 16];
    return k;
  };
  for (std::size_t i = 0; i < EventChannels::kMaxChannels; ++i)
    ASSERT_TRUE(ch.open(key(i), "main", "o", false)) << i;
  EXPECT_FALSE(ch.open(std::string(32, 'f'), "main", "o", false));
  ch.close(key(0));
  EXPECT_TRUE(ch.open(std::string(32, 'f'), "main", "o", false));
}

// A key is exactly 32 characters from 0-9 and a-f. Uppercase letters, a 'g', 31 or 33 characters
// and a property-like name are refused.
TEST(EventChannelsTest, KeysAreThirtyTwoLowercaseHexDigits) {
  EXPECT_TRUE(is_valid_channel_key("0123456789abcdef0123456789abcdef"));
  for (const char* bad :
       {"", "0123456789abcdef0123456789abcde", "0123456789abcdef0123456789abcdef0",
        "0123456789ABCDEF0123456789abcdef", "0123456789abcdef0123456789abcdeg", "__proto__"}) {
    EXPECT_FALSE(is_valid_channel_key(bad)) << bad;
  }
}

// The line must end in exactly one '\n' and contain no other newline, so the newline in the
// payload must be escaped inside the JSON. U+2028 must also round-trip through parsing.
TEST(EventLineTest, IsOneJsonObjectOnOneLine) {
  std::string line = event_line(7, "desktop-auth", "quorvex://x?a\nb\u2028");
  ASSERT_FALSE(line.empty());
  EXPECT_EQ(line.back(), '\n');
  EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
  EXPECT_EQ(nlohmann::json::parse(line),
            (nlohmann::json{{"id", 7}, {"event", "desktop-auth"}, {"payload", "quorvex://x?a\nb\u2028"}}));
  // Text that is not UTF-8 never breaks the line.
  EXPECT_EQ(nlohmann::json::parse(event_line(1, "e", "\xFF"))["payload"], "\xEF\xBF\xBD");
}

// error() turns the message into a JSON string literal, escaping quotes and backslashes, and sets
// ok to false.
TEST(IpcOutcomeTest, ErrorsAreJsonStrings) {
  EXPECT_EQ(IpcOutcome::error("Command x not allowed by ACL").json, R"("Command x not allowed by ACL")");
  EXPECT_EQ(IpcOutcome::error("quote \" and \\").json, R"("quote \" and \\")");
  EXPECT_FALSE(IpcOutcome::error("x").ok);
  // Text that is not UTF-8 never breaks the reply.
  EXPECT_EQ(IpcOutcome::error("\xFF").json, "\"\xEF\xBF\xBD\"");
}

}  // namespace
}  // namespace quorvex
