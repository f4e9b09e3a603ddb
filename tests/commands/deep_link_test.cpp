/*
 * Tests deep-link handling. PendingDeepLink keeps only the newest link, and take() hands it out
 * once. deep_link_from_args accepts only the program name plus exactly one link of a listed scheme
 * and returns the link's normalised text. parse_deep_link normalises or rejects one link against a
 * scheme list. handle_deep_link and handle_second_instance store a link, show and focus the window
 * when there is one, and emit a "desktop-auth" event. FakeAppHandle records the calls and events
 * so their order can be checked.
 */
#include "commands/deep_link.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes.h"

namespace quorvex {
namespace {

using testing::FakeAppHandle;
using Event = FakeAppHandle::Event;

// put replaces the held link rather than queueing it, so the first link is lost.
TEST(PendingDeepLinkTest, NewerLinkReplacesOlderAndTakeEmpties) {
  PendingDeepLink pending;
  EXPECT_EQ(pending.take(), std::nullopt);
  pending.put("quorvex://auth?code=1");
  pending.put("quorvex://auth?code=2");
  EXPECT_EQ(pending.take(), "quorvex://auth?code=2");
  EXPECT_EQ(pending.take(), std::nullopt);
}

// The scheme is matched case-insensitively and lowercased in the result. A third argument, another
// scheme, the longer "quorvexx" or a non-URL each give nullopt.
TEST(DeepLinkArgsTest, PicksExactlyOneLinkOfTheScheme) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> link;
  };
  const Case cases[] = {
      {{"quorvex-desktop", "quorvex://auth?code=abc"}, "quorvex://auth?code=abc"},
      {{"quorvex-desktop", "QUORVEX://auth?code=abc"}, "quorvex://auth?code=abc"},
      {{"quorvex-desktop", "quorvex:opaque"}, "quorvex:opaque"},
      {{"quorvex-desktop"}, std::nullopt},
      {{}, std::nullopt},
      {{"quorvex-desktop", "https://app.example/auth"}, std::nullopt},
      {{"quorvex-desktop", "quorvex://auth", "--extra"}, std::nullopt},
      {{"quorvex-desktop", "not a url"}, std::nullopt},
      {{"quorvex-desktop", "quorvexx://auth"}, std::nullopt},
  };
  for (const auto& c : cases) {
    // shown only labels a failing case.
    const std::string shown = c.args.size() > 1 ? c.args[1] : "(no link)";
    EXPECT_EQ(deep_link_from_args(c.args, {kDeepLinkScheme}), c.link) << shown << " of " << c.args.size();
  }
}

// The link reaches the page as the URL Standard writes it: escapes kept as given, the characters
// of each part's encode set escaped, surrounding blanks and embedded line breaks dropped.
TEST(DeepLinkArgsTest, LinkTextIsTheStandardSerialisation) {
  struct Case {
    const char* given;
    std::optional<std::string> link;
  };
  // Per the rows: a "%" not followed by hex digits stays as given. Dot segments are resolved,
  // escaped ones too. "0080" becomes port 80, and an empty user or port is dropped. IPv6 hosts are
  // compressed and lowercased. Query and fragment escape different characters; a backtick stays
  // literal in the query but is escaped in the fragment. A too-large or non-digit port, an empty
  // host after a user or port, a forbidden host character, a backslash, an invalid UTF-8 byte or a
  // leading digit rejects the link.
  const Case cases[] = {
      {"quorvex://auth?code=a%41%2Db%3D&state=x%7e", "quorvex://auth?code=a%41%2Db%3D&state=x%7e"},
      {"quorvex://auth?token=50%off", "quorvex://auth?token=50%off"},
      {"quorvex://H%41st/P%41th#fr%41g", "quorvex://H%41st/P%41th#fr%41g"},
      {" quorvex://auth?code=1\n", "quorvex://auth?code=1"},
      {"quorvex://au\tth?co\r\nde=1", "quorvex://auth?code=1"},
      {"quorvex://auth/a b?x=<y> \"z\"`{}#f <`>",
       "quorvex://auth/a%20b?x=%3Cy%3E%20%22z%22`{}#f%20%3C%60%3E"},
      {"quorvex://auth/p^`{}|", "quorvex://auth/p%5E%60%7B%7D|"},
      {"quorvex://auth?name=\xc3\xa9", "quorvex://auth?name=%C3%A9"},
      {"quorvex://auth/./a/x/../b/%2E%2e/c", "quorvex://auth/a/c"},
      {"quorvex://auth/a/b/..", "quorvex://auth/a/"},
      {"quorvex://u:p:q@h:0080/", "quorvex://u:p%3Aq@h:80/"},
      {"quorvex://@h:/", "quorvex://h/"},
      {"quorvex://[0:0:0:0:0:0:0:1]:1/", "quorvex://[::1]:1/"},
      {"quorvex://[2001:DB8:0:0:1:0:0:1]", "quorvex://[2001:db8::1:0:0:1]"},
      {"quorvex:///path", "quorvex:///path"},
      {"quorvex://", "quorvex://"},
      {"quorvex:/.//p", "quorvex:/.//p"},
      {"quorvex:opaque path", "quorvex:opaque path"},
      {"quorvex://a:99999/", std::nullopt},
      {"quorvex://a:8x/", std::nullopt},
      {"quorvex://:80/", std::nullopt},
      {"quorvex://u@/", std::nullopt},
      {"quorvex://a b/", std::nullopt},
      {"quorvex://a^b/", std::nullopt},
      {"quorvex://[::1/", std::nullopt},
      {"quorvex://[::g]/", std::nullopt},
      {"quorvex://auth\\x/", std::nullopt},
      {"quorvex://auth/\xff", std::nullopt},
      {"1quorvex://auth", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(deep_link_from_args({"quorvex-desktop", c.given}, {kDeepLinkScheme}), c.link) << c.given;
  }
}

// Links of the special schemes keep GLib's reading; a host that the URL Standard refuses (an
// escape that decodes to a forbidden code point included) fails the link instead of changing it.
TEST(DeepLinkArgsTest, SpecialSchemeHosts) {
  struct Case {
    const char* given;
    std::optional<std::string> link;
  };
  // A percent-escaped non-ASCII host becomes its xn-- form. Escapes that decode to control
  // characters, spaces or delimiters, unescaped forbidden characters, a zone id and an empty host
  // all reject the link.
  const Case cases[] = {
      {"https://app.example/auth?code=1#f", "https://app.example/auth?code=1#f"},
      {"https://u:p@app.example:8443/x", "https://u:p@app.example:8443/x"},
      {"https://[::1]:8080/x", "https://[::1]:8080/x"},
      {"https://%C3%BC.example/", "https://xn--tda.example/"},
      {"file:///tmp/x", "file:///tmp/x"},
      {"https://ap%0e", std::nullopt},
      {"https://ap%0E/x", std::nullopt},
      {"http://a%09b/", std::nullopt},
      {"https://a%20b/", std::nullopt},
      {"https://a%7fb/", std::nullopt},
      {"https://a%25b/", std::nullopt},
      {"https://a%2fb/", std::nullopt},
      {"https://a%40b/", std::nullopt},
      {"https://a%3ab/", std::nullopt},
      {"https://a%5b/", std::nullopt},
      {"https://a^b/", std::nullopt},
      {"https://a|b/", std::nullopt},
      {"https://a<b/", std::nullopt},
      {"https://a\\b/", std::nullopt},
      {"https://[::1%25eth0]/", std::nullopt},
      {"https://", std::nullopt},
      {"https://?x", std::nullopt},
  };
  // parse_deep_link takes the link and the allowed schemes directly, without an argument list.
  const std::vector<std::string> schemes = {"https", "http", "file"};
  for (const auto& c : cases) {
    EXPECT_EQ(parse_deep_link(c.given, schemes), c.link) << c.given;
  }
}

TEST(HandleDeepLinkTest, StoresFirstUrlShowsWindowAndSendsEvent) {
  FakeAppHandle app;
  PendingDeepLink pending;
  // Only the first element is used even though a second link follows. Its uppercased scheme is
  // lowercased both in the stored link and in the event payload, which is a JSON string.
  handle_deep_link(app, pending, R"(["QUORVEX://auth?code=1","quorvex://later"])");
  EXPECT_EQ(app.calls(), (std::vector<std::string>{"show", "focus", "emit"}));
  EXPECT_EQ(app.events(), (std::vector<Event>{{"desktop-auth", R"("quorvex://auth?code=1")"}}));
  EXPECT_EQ(pending.take(), "quorvex://auth?code=1");
}

// With no window, show and focus are skipped, but the link is still stored and emitted.
TEST(HandleDeepLinkTest, EventIsSentWithoutWindow) {
  FakeAppHandle app;
  app.window_exists = false;
  PendingDeepLink pending;
  handle_deep_link(app, pending, R"(["quorvex://auth"])");
  EXPECT_EQ(app.calls(), (std::vector<std::string>{"emit"}));
  EXPECT_EQ(pending.take(), "quorvex://auth");
}

// Empty text, truncated JSON, a non-array, an empty array, a non-string element, a valid link
// followed by a number, or an invalid link: each leaves no app calls and nothing stored.
TEST(HandleDeepLinkTest, PayloadsThatDoNotDecodeHaveNoEffect) {
  for (const char* payload : {"", "[]", "{}", R"("quorvex://auth")", "[1]", R"(["quorvex://a", 2])",
                              R"(["not a url"])", "[\"quorvex://a\""}) {
    FakeAppHandle app;
    PendingDeepLink pending;
    handle_deep_link(app, pending, payload);
    EXPECT_TRUE(app.calls().empty()) << payload;
    EXPECT_EQ(pending.take(), std::nullopt) << payload;
  }
}

// Each launch emits its own event, but pending keeps only the newest link; the app calls must end
// with show then focus.
TEST(SecondInstanceTest, LinkIsHandedOnAndWindowBroughtForward) {
  FakeAppHandle app;
  PendingDeepLink pending;
  handle_second_instance(app, pending, {"quorvex-desktop", "quorvex://auth?code=1"}, "/tmp");
  handle_second_instance(app, pending, {"quorvex-desktop", "quorvex://auth?code=2"}, "/tmp");
  EXPECT_EQ(app.events(), (std::vector<Event>{{"desktop-auth", R"("quorvex://auth?code=1")"},
                                              {"desktop-auth", R"("quorvex://auth?code=2")"}}));
  EXPECT_EQ(pending.take(), "quorvex://auth?code=2");
  EXPECT_EQ(pending.take(), std::nullopt);
  const auto calls = app.calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(std::vector<std::string>(calls.end() - 2, calls.end()),
            (std::vector<std::string>{"show", "focus"}));
}

// Without exactly one quorvex link, a second launch only shows and focuses the window. It emits
// nothing and stores nothing.
TEST(SecondInstanceTest, OtherArgumentsOnlyBringTheWindowForward) {
  const std::vector<std::vector<std::string>> arg_lists = {
      {"quorvex-desktop"},
      {"quorvex-desktop", "https://app.example/"},
      {"quorvex-desktop", "quorvex://auth", "more"},
  };
  for (const auto& args : arg_lists) {
    FakeAppHandle app;
    PendingDeepLink pending;
    handle_second_instance(app, pending, args, "/");
    EXPECT_EQ(app.calls(), (std::vector<std::string>{"show", "focus"})) << args.size();
    EXPECT_EQ(pending.take(), std::nullopt) << args.size();
  }
}

}  // namespace
}  // namespace quorvex
