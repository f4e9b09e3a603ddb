// The real `quorvex-desktop` binary on this display and session bus, with its data in a temporary
// directory and the web application served by the test on the development origin.
#include <glib.h>
#include <signal.h>
#include <sys/wait.h>
#include <xcb/xcb.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "agent_harness.h"
#include "common/day_key.h"
#include "store/store.h"
#include "test_util.h"
#include "web_harness.h"

namespace quorvex {
namespace {

using nlohmann::json;
using testing::AgentTest;
using testing::wait_until;
using testing::XDisplay;

TEST_F(AgentTest, ThePageCallsCommandsThroughThePageObject) {
  ASSERT_TRUE(serve());
  // Seed a day of activity before the start.
  std::string today = day_key(utc_now_ms());
  {
    auto store = open_store(data_dir());
    ASSERT_OK(store);
    Timestamp start = utc_now_ms() - 3 * 3600 * 1000;
    (*store)->insert_span(today, "Code", "main.cpp", "code::main.cpp", start, start + 40 * 60000);
  }
  pid_t pid = start();
  ASSERT_TRUE(wait_ready()) << "the loader never reached the web application";

  EXPECT_EQ(invoke("shell_version"), (json{{"ok", true}, {"value", "0.1.0"}}));
  json status = invoke("desktop_status");
  ASSERT_TRUE(status["ok"]) << status.dump();
  EXPECT_EQ(status["value"]["screenAccess"], "granted") << status.dump();
  EXPECT_EQ(status["value"]["todaySpanCount"], 1) << status.dump();
  EXPECT_GT(status["value"]["firstRunTs"].get<std::int64_t>(), 0) << status.dump();

  json drafts = invoke("generate_drafts", {{"day", today},
                                           {"candidates", {{{"id", "task-1"}}}},
                                           {"assignments", {{{"key", "code::main.cpp"}, {"candidateId", "task-1"},
                                                             {"confidence", 0.9}}}}});
  ASSERT_TRUE(drafts["ok"]) << drafts.dump();
  ASSERT_EQ(drafts["value"]["drafts"].size(), 1u) << drafts.dump();
  EXPECT_EQ(drafts["value"]["drafts"][0]["candidateId"], "task-1") << drafts.dump();
  EXPECT_EQ(invoke("get_drafts", {{"day", today}})["value"].size(), 1u);

  // Wrong arguments are the shell's rejection; the page carries on.
  json bad = invoke("set_tracking", json::object());
  EXPECT_FALSE(bad["ok"]) << bad.dump();
  EXPECT_EQ(invoke("shell_version")["value"], "0.1.0");

  kill(pid, SIGTERM);
  EXPECT_EQ(wait_exit(pid, 10000), 0);
}

TEST_F(AgentTest, APageOfAnotherOriginIsRefusedAndChangesNothing) {
  // Same host as the development origin, another port.
  ASSERT_TRUE(serve(3031));
  const std::string stored_url = "https://app.quorvex.com/";
  {
    auto store = open_store(data_dir());
    ASSERT_OK(store);
    (*store)->set_setting("appUrl", stored_url);
  }
  pid_t pid = start();
  ASSERT_TRUE(wait_ready()) << "the loader never reached the page";
  EXPECT_TRUE(find_report([](const json& r) {
    return r.value("listen", "") == "Command plugin:event|listen not allowed by ACL";
  }));

  struct Case {
    const char* command;
    json args;
  } cases[] = {
      {"app_url", json::object()},
      // An address the command itself would store.
      {"set_app_url", {{"url", "https://elsewhere.example/"}}},
      {"shell_version", json::object()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(invoke(c.command, c.args),
              (json{{"ok", false}, {"value", std::string("Command ") + c.command + " not allowed by ACL"}}))
        << c.command;
  }

  kill(pid, SIGTERM);
  ASSERT_EQ(wait_exit(pid, 10000), 0);
  auto store = open_store(data_dir());
  ASSERT_OK(store);
  EXPECT_EQ((*store)->get_setting("appUrl"), std::optional<std::string>(stored_url));
}

TEST_F(AgentTest, ASecondStartHandsItsLinkToTheRunningInstance) {
  ASSERT_TRUE(serve());
  // The first start's own link is not handed on.
  pid_t pid = start({"quorvex://first-start"});
  ASSERT_TRUE(wait_ready());
  EXPECT_EQ(invoke("take_pending_deep_link")["value"], nullptr);

  // Not a single link of the scheme: nothing is stored or sent.
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
           {}, {"https://app.quorvex.com/"}, {"quorvex://a", "extra"}}) {
    pid_t second = start(args);
    EXPECT_EQ(wait_exit(second, 15000), 0) << ::testing::PrintToString(args);
  }
  testing::spin_for(500);
  EXPECT_TRUE(events().empty()) << events().size();
  EXPECT_EQ(invoke("take_pending_deep_link")["value"], nullptr);

  pid_t second = start({"QUORVEX://auth/callback?code=1"});
  EXPECT_EQ(wait_exit(second, 15000), 0);
  ASSERT_TRUE(wait_until([&] { return !events().empty(); }, 10000));
  EXPECT_EQ(events()[0], (json{{"event", "desktop-auth"}, {"payload", "quorvex://auth/callback?code=1"}}));
  EXPECT_EQ(invoke("take_pending_deep_link")["value"], "quorvex://auth/callback?code=1");
  EXPECT_EQ(invoke("take_pending_deep_link")["value"], nullptr);

  kill(pid, SIGINT);
  EXPECT_EQ(wait_exit(pid, 10000), 0);
}

TEST_F(AgentTest, ClosingTheWindowHidesItAndTheAgentKeepsRunning) {
  ASSERT_TRUE(serve());
  XDisplay x;
  ASSERT_TRUE(x.ok());
  pid_t pid = start();
  ASSERT_TRUE(wait_ready());
  xcb_window_t w = XCB_WINDOW_NONE;
  ASSERT_TRUE(wait_until([&] { return (w = x.find_window(pid, "Quorvex Desktop")) != XCB_WINDOW_NONE; }, 10000));
  ASSERT_TRUE(wait_until([&] { return x.viewable(w); }, 10000));
  for (int i = 0; i < 2; ++i) {
    x.request_close(w);
    EXPECT_TRUE(wait_until([&] { return !x.viewable(w); }, 5000)) << "close " << i;
    testing::spin_for(300);
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), 0) << "the agent ended";
    EXPECT_EQ(invoke("shell_version")["value"], "0.1.0");
    // A second start brings the window back.
    EXPECT_EQ(wait_exit(start(), 15000), 0);
    EXPECT_TRUE(wait_until([&] { return x.viewable(w); }, 5000)) << "shown again " << i;
  }
  kill(pid, SIGTERM);
  EXPECT_EQ(wait_exit(pid, 10000), 0);
}

TEST_F(AgentTest, SigtermStoresTheOpenSpan) {
  {
    auto store = open_store(data_dir());
    ASSERT_OK(store);
    (*store)->set_setting("trackingEnabled", "1");
  }
  XDisplay x;
  ASSERT_TRUE(x.ok());
  pid_t pid = start();
  xcb_window_t w = XCB_WINDOW_NONE;
  ASSERT_TRUE(wait_until([&] { return (w = x.find_window(pid, "Quorvex Desktop")) != XCB_WINDOW_NONE; }, 20000));
  x.set_active_window(w);
  // Keep the X idle counter low: a long-running display would otherwise count as away.
  auto started = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - started < std::chrono::seconds(72)) {
    g_spawn_command_line_sync("xdotool mousemove_relative -- 1 0", nullptr, nullptr, nullptr, nullptr);
    testing::spin_for(10000);
  }
  kill(pid, SIGTERM);
  ASSERT_EQ(wait_exit(pid, 10000), 0);

  auto store = open_store(data_dir());
  ASSERT_OK(store);
  auto spans = (*store)->spans_for_day(day_key(utc_now_ms()));
  ASSERT_FALSE(spans.empty());
  const Span& s = spans.back();
  EXPECT_GE(s.end_ts - s.start_ts, 60000) << s.signal_key;
  EXPECT_NE(s.signal_key.find("quorvex desktop"), std::string::npos) << s.signal_key;
}

TEST_F(AgentTest, AFailingSetupStepEndsTheProgramAfterTheStoreOpened) {
  // The desktop entry cannot be written: scheme registration fails.
  std::ofstream(tmp_.path() / "data" / "applications") << "not a directory";
  pid_t pid = start();
  int code = wait_exit(pid, 30000);
  EXPECT_NE(code, 0);
  EXPECT_NE(code, -1);
  auto store = open_store(data_dir());
  ASSERT_OK(store);
  EXPECT_TRUE((*store)->get_setting("firstRunTs"));
}

}  // namespace
}  // namespace quorvex
