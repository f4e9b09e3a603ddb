// The bridge server's own handling of connections over real HTTP on 127.0.0.1: connections closed
// by the peer, idle ones, too many, and requests that arrive too slowly. The server runs in this
// process, so its descriptors are this process's count less the client sockets the test holds.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bridge/server.h"
#include "fd_count.h"
#include "http_client.h"
#include "test_util.h"

namespace quorvex {
namespace {

using namespace std::chrono_literals;
using testing::http_request;
using testing::HttpConnection;
using testing::open_descriptor_count;

// Window `main` never exists: only /health is asked for here.
class NoWindowApp : public AppHandle {
 public:
  bool main_window_exists() override { return false; }
  void show_main_window() override {}
  void unminimize_main_window() override {}
  void focus_main_window() override {}
  std::optional<std::string> main_window_url() override { return std::nullopt; }
  void eval_in_main_window(std::string) override {}
  void emit_event(std::string_view, std::string) override {}
  void refresh_tray_menu() override {}
  void exit_app(int) override {}
};

const std::string kHealth = http_request("GET", "/health");
const std::string kHealthBody = R"({"app":"quorvex-desktop"})";

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout = 5s) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

using Connections = std::vector<std::unique_ptr<HttpConnection>>;

class BridgeConnectionsTest : public ::testing::Test {
 protected:
  void start(ConnectionLimits limits) {
    auto store = open_store(dir_.str());
    ASSERT_OK(store);
    auto state = std::make_shared<BridgeState>();
    state->port = 0;
    server_ = BridgeServer::start({*store, std::make_shared<Watcher>(), state,
                                   std::make_shared<NoWindowApp>(), std::make_shared<SystemClock>()},
                                  limits);
    ASSERT_TRUE(server_->bound_port().has_value());
    port_ = *server_->bound_port();
    // One request first, on a connection the server closes itself, so that whatever the server
    // opens once is in the baseline.
    HttpConnection warm(port_);
    ASSERT_TRUE(warm.round_trip(http_request("GET", "/health", {"Connection: close"})));
    ASSERT_TRUE(warm.wait_closed(5000));
    baseline_ = open_descriptor_count();
  }

  // The descriptors the server holds beyond the baseline, with `client_held` sockets of the
  // test still open.
  int server_fds(std::size_t client_held) const {
    return open_descriptor_count() - baseline_ - static_cast<int>(client_held);
  }

  std::unique_ptr<HttpConnection> connect() {
    auto c = std::make_unique<HttpConnection>(port_);
    EXPECT_TRUE(c->connected());
    return c;
  }

  // A new client is answered.
  void expect_served() {
    HttpConnection fresh(port_);
    const auto reply = fresh.round_trip(kHealth);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->body, kHealthBody);
  }

  testing::TempDir dir_;
  std::unique_ptr<BridgeServer> server_;
  std::uint16_t port_ = 0;
  int baseline_ = 0;
};

// Limits under which only the peer's close can release a connection.
constexpr ConnectionLimits kNoLimits{100000, 600s, 600s};

TEST_F(BridgeConnectionsTest, ConnectionsThePeerClosesAreReleased) {
  start(kNoLimits);
  struct Case {
    const char* name;
    std::function<void(HttpConnection&)> before_close;
  };
  const std::string post = http_request("POST", "/spans", {"Authorization: Bearer x"}, R"({"spans":[]})");
  const Case cases[] = {
      {"after one reply", [&](HttpConnection& c) { ASSERT_TRUE(c.round_trip(kHealth)); }},
      {"after two replies",
       [&](HttpConnection& c) {
         ASSERT_TRUE(c.round_trip(kHealth));
         ASSERT_TRUE(c.round_trip(post));
       }},
      {"after a posted body", [&](HttpConnection& c) { ASSERT_TRUE(c.round_trip(post)); }},
      {"halfway through the headers",
       [&](HttpConnection& c) { ASSERT_TRUE(c.send_raw("GET /health HTTP/1.1\r\nHo")); }},
      {"halfway through a body",
       [&](HttpConnection& c) {
         ASSERT_TRUE(c.send_raw("POST /spans HTTP/1.1\r\nHost: a\r\nContent-Length: 9\r\n\r\n{"));
       }},
      {"after one reply and part of the next request",
       [&](HttpConnection& c) {
         ASSERT_TRUE(c.round_trip(kHealth));
         ASSERT_TRUE(c.send_raw("GET /hea"));
       }},
      {"without sending anything", [](HttpConnection&) {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int i = 0; i < 50; ++i) {
      HttpConnection connection(port_);
      ASSERT_TRUE(connection.connected());
      c.before_close(connection);
    }
    EXPECT_TRUE(eventually([&] { return server_fds(0) <= 0; })) << server_fds(0) << " descriptors kept";
    expect_served();
  }
}

TEST_F(BridgeConnectionsTest, IdleConnectionsAreClosedAfterTheIdleTimeout) {
  start({100000, 300ms, 600s});
  Connections idle;
  for (int i = 0; i < 10; ++i) {
    idle.push_back(connect());
    ASSERT_TRUE(idle.back()->round_trip(kHealth));
  }
  // A connection in use stays open: the timeout counts from its latest reply.
  auto busy = connect();
  const auto busy_until = std::chrono::steady_clock::now() + 900ms;
  while (std::chrono::steady_clock::now() < busy_until) {
    ASSERT_TRUE(busy->round_trip(kHealth)) << "a connection in use was closed";
    std::this_thread::sleep_for(100ms);
  }
  for (std::size_t i = 0; i < idle.size(); ++i) EXPECT_TRUE(idle[i]->wait_closed(5000)) << i;
  EXPECT_TRUE(busy->wait_closed(5000));
  EXPECT_TRUE(eventually([&] { return server_fds(idle.size() + 1) <= 0; })) << server_fds(idle.size() + 1);
  expect_served();
}

TEST_F(BridgeConnectionsTest, RequestsThatArriveTooSlowlyAreDropped) {
  start({100000, 600s, 300ms});
  struct Case {
    const char* name;
    std::string opening;  // sent at once
    std::string trickle;  // then one byte every 50 ms, over and over
  };
  const Case cases[] = {
      {"nothing sent", "", ""},
      {"request line trickled", "G", "ET /health HTTP/1.1"},
      {"header lines trickled", "GET /health HTTP/1.1\r\nHost: a\r\n", "X-Slow: yes\r\n"},
      {"body trickled", "POST /spans HTTP/1.1\r\nHost: a\r\nContent-Length: 100000\r\n\r\n", "{"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Connections slow;
    for (int i = 0; i < 5; ++i) {
      slow.push_back(connect());
      ASSERT_TRUE(slow.back()->send_raw(c.opening));
    }
    const auto give_up = std::chrono::steady_clock::now() + 5s;
    std::size_t next = 0;
    bool all_closed = false;
    while (!all_closed && std::chrono::steady_clock::now() < give_up) {
      all_closed = true;
      for (auto& connection : slow) {
        if (connection->wait_closed(0)) continue;
        all_closed = false;
        if (!c.trickle.empty()) connection->send_raw(c.trickle.substr(next % c.trickle.size(), 1));
      }
      ++next;
      std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(all_closed);
    EXPECT_TRUE(eventually([&] { return server_fds(slow.size()) <= 0; })) << server_fds(slow.size());
    expect_served();
  }

  // The second request on a kept-alive connection has the same time to arrive.
  auto kept = connect();
  ASSERT_TRUE(kept->round_trip(kHealth));
  ASSERT_TRUE(kept->send_raw("GET /health HTTP/1.1\r\n"));
  EXPECT_TRUE(kept->wait_closed(5000));

  // A request in pieces that arrives in time is answered.
  auto pieces = connect();
  for (const char* piece : {"GET /hea", "lth HTTP/1.1\r\nHo", "st: a\r\n"}) {
    ASSERT_TRUE(pieces->send_raw(piece));
    std::this_thread::sleep_for(40ms);
  }
  const auto reply = pieces->round_trip("\r\n");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, kHealthBody);
}

TEST_F(BridgeConnectionsTest, PastTheCapTheConnectionWaitingLongestIsClosed) {
  constexpr std::size_t kCap = 8;
  start({kCap, 600s, 600s});
  Connections idle;
  for (std::size_t i = 0; i < kCap; ++i) {
    idle.push_back(connect());
    ASSERT_TRUE(idle.back()->round_trip(kHealth));
    std::this_thread::sleep_for(5ms);  // a distinct idle time each
  }
  auto ninth = connect();
  ASSERT_TRUE(ninth->round_trip(kHealth));
  EXPECT_TRUE(idle[0]->wait_closed(5000)) << "the longest idle connection stays open";
  for (std::size_t i = 1; i < kCap; ++i) {
    EXPECT_FALSE(idle[i]->wait_closed(0)) << i;
  }
  ASSERT_TRUE(idle[1]->round_trip(kHealth));

  // Slots held by requests that never finish do not keep a new client out, and the server never
  // holds many more than the cap.
  Connections slow;
  int most = 0;
  for (int i = 0; i < 40; ++i) {
    slow.push_back(connect());
    ASSERT_TRUE(slow.back()->send_raw("GET /health HTTP/1.1\r\nHost: a\r\n"));
    std::this_thread::sleep_for(2ms);
    most = std::max(most, server_fds(idle.size() + slow.size() + 1));
  }
  EXPECT_LE(most, static_cast<int>(kCap) + 2);
  expect_served();
  EXPECT_TRUE(
      eventually([&] { return server_fds(idle.size() + slow.size() + 1) <= static_cast<int>(kCap); }));
}

TEST_F(BridgeConnectionsTest, StopClosesConnectionsInEveryState) {
  start(kNoLimits);
  Connections held;
  held.push_back(connect());
  ASSERT_TRUE(held.back()->round_trip(kHealth));  // idle
  held.push_back(connect());
  ASSERT_TRUE(held.back()->send_raw("GET /health HTTP/1.1\r\n"));  // reading
  held.push_back(connect());                                       // nothing sent yet
  for (int i = 0; i < 5; ++i) {
    HttpConnection closed(port_);  // closed by the peer
    ASSERT_TRUE(closed.round_trip(kHealth));
  }
  server_->stop();
  for (std::size_t i = 0; i < held.size(); ++i) EXPECT_TRUE(held[i]->wait_closed(5000)) << i;
  EXPECT_LE(server_fds(held.size()), 0);
}

}  // namespace
}  // namespace quorvex
