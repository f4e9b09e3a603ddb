#include "shell/ipc.h"

#include <gtest/gtest.h>

namespace quorvex {
namespace {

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

TEST(IpcOriginTest, AdmitsOnlyTupleOrigins) {
  struct Case {
    const char* origin;
    bool ok;
  } cases[] = {
      {"http://localhost:3030", true}, {"quorvex-app://localhost", true}, {"https://app.quorvex.com", true},
      {"null", false},                 {"", false},                       {"file://", false},
      {"localhost", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_acceptable_origin(c.origin), c.ok) << c.origin;
  EXPECT_EQ(local_origin("quorvex-app"), "quorvex-app://localhost");
}

TEST(EventNameTest, AllowsTheShellsCharacterSet) {
  for (const char* ok : {"desktop-auth", "deep-link://new-url", "a_b", "A1"}) {
    EXPECT_TRUE(is_valid_event_name(ok)) << ok;
  }
  for (const char* bad : {"", "a b", "a'b", "a\"b", "x;alert(1)", "caf\xC3\xA9"}) {
    EXPECT_FALSE(is_valid_event_name(bad)) << bad;
  }
}

TEST(EventListenersTest, KeepsListenersPerWindowAndEvent) {
  EventListeners l;
  l.listen("main", "desktop-auth", 1);
  l.listen("main", "desktop-auth", 2);
  l.listen("main", "other", 3);
  l.listen("second", "desktop-auth", 4);
  EXPECT_EQ(l.listeners("main", "desktop-auth"), (std::vector<std::int64_t>{1, 2}));
  l.unlisten("main", "desktop-auth", 1);
  l.unlisten("main", "desktop-auth", 99);  // unknown id: nothing happens
  l.unlisten("nowhere", "x", 1);
  EXPECT_EQ(l.listeners("main", "desktop-auth"), (std::vector<std::int64_t>{2}));
  l.clear("main");
  EXPECT_TRUE(l.listeners("main", "desktop-auth").empty());
  EXPECT_TRUE(l.listeners("main", "other").empty());
  EXPECT_EQ(l.listeners("second", "desktop-auth"), (std::vector<std::int64_t>{4}));
}

TEST(IpcOutcomeTest, ErrorsAreJsonStrings) {
  EXPECT_EQ(IpcOutcome::error("Command x not allowed by ACL").json, R"("Command x not allowed by ACL")");
  EXPECT_EQ(IpcOutcome::error("quote \" and \\").json, R"("quote \" and \\")");
  EXPECT_FALSE(IpcOutcome::error("x").ok);
  // Text that is not UTF-8 never breaks the reply.
  EXPECT_EQ(IpcOutcome::error("\xFF").json, "\"\xEF\xBF\xBD\"");
}

TEST(EventDeliveryTest, EmbedsTheNameAsAStringLiteral) {
  std::string s = event_delivery_script(7, "desktop-auth", R"("quorvex://x")");
  EXPECT_NE(s.find(R"(__deliver(7,"desktop-auth","quorvex://x"))"), std::string::npos) << s;
}

}  // namespace
}  // namespace quorvex
