// The real agent under a storm of bridge connections: thousands that the client closes after one
// reply, then hundreds held open idle or trickling a request. Afterwards its descriptors are back,
// a new client is answered quickly, good posts are stored and the sampling loop still sees the
// focused window.
#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "agent_harness.h"
#include "bridge/http_client.h"
#include "common/day_key.h"
#include "common/fd_limit.h"
#include "fd_count.h"
#include "store/store.h"
#include "test_util.h"
#include "web_harness.h"

namespace quorvex {
namespace {

using nlohmann::json;
using testing::AgentTest;
using testing::http_request;
using testing::HttpConnection;
using testing::open_descriptor_count;
using testing::wait_until;
using testing::XDisplay;

constexpr const char* kKey = "e2e-bridge-key";
// The bridge's bound on open connections, and what the rest of the agent may open meanwhile.
constexpr int kMaxBridgeConnections = 64;
constexpr int kSlack = 12;

const std::string kHealth = http_request("GET", "/health");

bool health_answers(std::uint16_t port) {
  HttpConnection c(port);
  const auto reply = c.round_trip(kHealth);
  return reply && reply->status == 200;
}

TEST_F(AgentTest, BridgeConnectionsOfAStormAreReleasedAndTheAgentGoesOn) {
  ASSERT_OK(raise_fd_limit());  // this test holds 700 sockets at once
  {
    auto store = open_store(data_dir());
    ASSERT_OK(store);
    (*store)->set_setting("trackingEnabled", "1");
    (*store)->store_bridge_key(kKey);
  }
  ASSERT_TRUE(serve());
  XDisplay x;
  ASSERT_TRUE(x.ok());
  x.set_active_window(XCB_WINDOW_NONE);  // nothing is focused until the end
  const pid_t pid = start();
  ASSERT_TRUE(wait_ready());
  const auto port = static_cast<std::uint16_t>(bridge_port_);
  ASSERT_TRUE(wait_until([&] { return health_answers(port); }, 10000));
  ASSERT_FALSE(invoke("desktop_status")["value"]["titlesVisible"].get<bool>());
  testing::spin_for(1000);
  const int baseline = open_descriptor_count(pid);
  ASSERT_GT(baseline, 0);

  // 2,000 keep-alive connections, each closed by the client after its reply.
  int answered = 0;
  for (int i = 0; i < 2000; ++i) {
    if (health_answers(port)) ++answered;
  }
  EXPECT_EQ(answered, 2000);

  // 500 idle connections and 200 that trickle a request that never ends, all held open.
  std::vector<std::unique_ptr<HttpConnection>> idle, slow;
  for (int i = 0; i < 500; ++i) idle.push_back(std::make_unique<HttpConnection>(port));
  for (int i = 0; i < 200; ++i) {
    slow.push_back(std::make_unique<HttpConnection>(port));
    slow.back()->send_raw("GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n");
  }
  int most = 0;
  const auto trickle_until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (std::chrono::steady_clock::now() < trickle_until) {
    for (auto& c : slow) c->send_raw("X");
    most = std::max(most, open_descriptor_count(pid));
    testing::spin_for(250);
  }
  EXPECT_LE(most, baseline + kMaxBridgeConnections + kSlack) << "baseline " << baseline;
  EXPECT_TRUE(wait_until([&] { return open_descriptor_count(pid) <= baseline + kSlack; }, 20000))
      << "baseline " << baseline << ", now " << open_descriptor_count(pid);

  // A new client's /health, while the test still holds its 700 sockets.
  std::vector<double> latencies_ms;
  for (int i = 0; i < 300; ++i) {
    const auto began = std::chrono::steady_clock::now();
    ASSERT_TRUE(health_answers(port)) << i;
    latencies_ms.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count());
  }
  std::sort(latencies_ms.begin(), latencies_ms.end());
  const double p99 = latencies_ms[latencies_ms.size() * 99 / 100];
  EXPECT_LT(p99, 100.0) << "median " << latencies_ms[latencies_ms.size() / 2] << " ms";
  idle.clear();
  slow.clear();

  // Good posts are accepted.
  const Timestamp first = utc_now_ms() - 3 * 3600 * 1000;
  std::vector<Timestamp> starts;
  for (int i = 0; i < 5; ++i) {
    const Timestamp s = first + i * 120000;
    starts.push_back(s);
    const json span = {
        {"host", "storm.example"}, {"title", "after the storm"}, {"startTs", s}, {"endTs", s + 60000}};
    const std::string body = json{{"spans", json::array({span})}}.dump();
    HttpConnection c(port);
    const auto reply =
        c.round_trip(http_request("POST", "/spans", {std::string("Authorization: Bearer ") + kKey}, body));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, R"({"accepted":1})");
  }

  // The sampling loop still reads the focused window: it sees a title for the first time now.
  xcb_window_t w = XCB_WINDOW_NONE;
  ASSERT_TRUE(
      wait_until([&] { return (w = x.find_window(pid, "Quorvex Desktop")) != XCB_WINDOW_NONE; }, 10000));
  x.set_active_window(w);
  const Timestamp focused_at = utc_now_ms();
  json status;
  const bool seen = wait_until(
      [&] {
        // Keep the X idle counter low: a long-running display would otherwise count as away.
        g_spawn_command_line_sync("xdotool mousemove_relative -- 1 0", nullptr, nullptr, nullptr, nullptr);
        status = invoke("desktop_status")["value"];
        return status.value("titlesVisible", false) &&
               status.value("lastSampleTs", Timestamp{0}) > focused_at;
      },
      20000);
  EXPECT_TRUE(seen) << status.dump();

  kill(pid, SIGTERM);
  ASSERT_EQ(wait_exit(pid, 10000), 0);
  auto store = open_store(data_dir());
  ASSERT_OK(store);
  for (const Timestamp s : starts) {
    const std::vector<Span> spans = (*store)->spans_for_day(day_key(s));
    EXPECT_TRUE(std::any_of(spans.begin(), spans.end(), [&](const Span& span) {
      return span.signal_key == "web::storm.example" && span.start_ts == s;
    })) << s;
  }
}

}  // namespace
}  // namespace quorvex
