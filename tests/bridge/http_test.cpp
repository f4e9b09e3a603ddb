// The bridge over real HTTP on 127.0.0.1: a server on an ephemeral port per test, a real store in
// the fixture's temp dir, a fixed clock and a recording stand-in for window `main`.
#include <gtest/gtest.h>
#include <time.h>

#include <atomic>
#include <cctype>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bridge/handler.h"
#include "bridge/server.h"
#include "common/day_key.h"
#include "common/log.h"
#include "http_client.h"
#include "store/raw_db.h"
#include "test_util.h"

namespace quorvex {
namespace {

using testing::http_request;
using testing::HttpConnection;
using testing::HttpReply;
using testing::RawDb;

// 2025-10-09T06:00:00Z.
constexpr Timestamp kNow = 1759989600000;
// The key the fixture stores before starting the server; kAuth presents it with the exact "Bearer
// " scheme the bridge accepts.
constexpr const char* kKey = "test-bridge-key";
const std::string kAuth = std::string("Authorization: Bearer ") + kKey;

class FixedClock : public Clock {
 public:
  // Atomic because the bridge thread reads the time while the test thread moves it between
  // requests.
  Timestamp now_ms() override { return now.load(); }
  std::atomic<Timestamp> now{kNow};
};

// Records the window actions in order; called on the bridge thread.
class RecordingApp : public AppHandle {
 public:
  // The comma operator records the call first, then returns the flag the test sets.
  bool main_window_exists() override { return record("exists"), window_exists; }
  void show_main_window() override { record("show"); }
  void unminimize_main_window() override { record("unminimize"); }
  void focus_main_window() override { record("focus"); }
  std::optional<std::string> main_window_url() override {
    record("url");
    std::lock_guard lock(mutex_);
    return url;
  }
  // The script is folded into the record so a test can compare the exact navigation call.
  void eval_in_main_window(std::string script) override { record("eval " + script); }
  void emit_event(std::string_view name, std::string) override { record("event " + std::string(name)); }
  void refresh_tray_menu() override { record("tray"); }
  void exit_app(int) override { record("exit"); }

  // Hands back the calls since the last take and empties the list, so each check sees only the
  // calls of its own request.
  std::vector<std::string> take_calls() {
    std::lock_guard lock(mutex_);
    return std::exchange(calls_, {});
  }

  std::atomic<bool> window_exists{true};
  std::optional<std::string> url = "http://localhost:3030/today?tab=2";

 private:
  // Locked because the bridge thread records while the test thread takes.
  void record(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  std::mutex mutex_;
  std::vector<std::string> calls_;
};

// Collects the log records written while it lives (from any thread).
class LogCapture {
 public:
  struct Record {
    LogLevel level;
    std::string target;
    std::string message;
  };
  // The sink lives as long as the object; the lambda captures this, which is why copying is
  // deleted, and the destructor clears the sink so no call reaches a destroyed object.
  LogCapture() {
    set_log_sink([this](LogLevel level, std::string_view target, std::string_view message) {
      std::lock_guard lock(mutex_);
      records_.push_back({level, std::string(target), std::string(message)});
    });
  }
  ~LogCapture() { set_log_sink({}); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<Record> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(records_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<Record> records_;
};

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// ordered_json keeps insertion order, e.g. {"host":"h","title":"t","startTs":1,"endTs":2}, so
// posted bodies are predictable byte for byte.
std::string span_json(const std::string& host, const std::string& title, Timestamp start, Timestamp end) {
  nlohmann::ordered_json span = {{"host", host}, {"title", title}, {"startTs", start}, {"endTs", end}};
  return span.dump();
}

// Joins already encoded spans with commas; an empty list gives {"spans":[]}.
std::string batch_json(const std::vector<std::string>& spans) {
  std::string out = R"({"spans":[)";
  for (std::size_t i = 0; i < spans.size(); ++i) out += (i ? "," : "") + spans[i];
  return out + "]}";
}

class BridgeHttpTest : public ::testing::Test {
 protected:
  // Order matters: the key goes into the store and tracking is enabled before start, so the first
  // request already authenticates and is not answered as paused.
  void SetUp() override {
    auto store = open_store(dir_.str());
    ASSERT_OK(store);
    store_ = *store;
    store_->store_bridge_key(kKey);
    watcher_->tracking_enabled.store(true);
    // Port 0 lets the system pick a free port; bound_port reports the one chosen.
    state_->port = 0;
    server_ = BridgeServer::start({store_, watcher_, state_, app_, clock_});
    ASSERT_TRUE(server_->bound_port().has_value());
    port_ = *server_->bound_port();
  }

  // A fresh connection per request; on a failed connect or read it records a failure and returns
  // an empty reply with status 0, so later checks fail instead of crashing.
  HttpReply call(const std::string& request, bool head = false) {
    HttpConnection connection(port_);
    EXPECT_TRUE(connection.connected());
    std::optional<HttpReply> reply = connection.round_trip(request, head);
    EXPECT_TRUE(reply.has_value()) << request;
    return reply.value_or(HttpReply{});
  }

  // Sends kAuth unless a caller passes its own header list, which may be empty.
  HttpReply post_spans(const std::string& body, const std::vector<std::string>& headers = {kAuth}) {
    return call(http_request("POST", "/spans", headers, body));
  }

  // No Authorization header is sent: the route table shows /open answers without a key.
  HttpReply post_open(const std::string& body) { return call(http_request("POST", "/open", {}, body)); }

  // The database file in the fixture directory, opened separately by RawDb to change the schema
  // behind the store's back.
  std::string db_path() const { return (dir_.path() / "activity.db").string(); }

  // Signal keys of the day's stored spans, in start order.
  std::vector<std::string> stored_keys(Timestamp start) {
    std::vector<std::string> keys;
    // day_key files a span under the local day of its start, so callers pass a span's start to
    // find it.
    for (const Span& span : store_->spans_for_day(day_key(start))) keys.push_back(span.signal_key);
    return keys;
  }

  testing::TempDir dir_;
  std::shared_ptr<Store> store_;
  std::shared_ptr<Watcher> watcher_ = std::make_shared<Watcher>();
  std::shared_ptr<BridgeState> state_ = std::make_shared<BridgeState>();
  std::shared_ptr<RecordingApp> app_ = std::make_shared<RecordingApp>();
  std::shared_ptr<FixedClock> clock_ = std::make_shared<FixedClock>();
  // Declared last so it is destroyed first: the server stops before the store, watcher and
  // directory it uses go away.
  std::unique_ptr<BridgeServer> server_;
  std::uint16_t port_ = 0;
};

// The five headers every reply carries, in their order, as (lower-cased name, value).
std::vector<std::pair<std::string, std::string>> bridge_headers(const HttpReply& reply) {
  // Names are lower-cased and only Content-Type and the access-control headers kept, in reply
  // order, so Content-Length and other headers do not affect the comparison.
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [name, value] : reply.headers) {
    const std::string n = lower(name);
    if (n == "content-type" || n.starts_with("access-control-")) out.emplace_back(n, value);
  }
  return out;
}

const std::vector<std::pair<std::string, std::string>> kBridgeHeaders = {
    {"content-type", "application/json"},
    {"access-control-allow-origin", "*"},
    {"access-control-allow-methods", "GET, POST, OPTIONS"},
    {"access-control-allow-headers", "authorization, content-type"},
    {"access-control-allow-private-network", "true"},
};

// Routing matches the method and the whole target exactly: a query, a trailing slash, another case
// or an encoded space all give 404, while OPTIONS answers 204 for any target, even "*".
TEST_F(BridgeHttpTest, RoutesAnswerWithTheirStatusBodyAndHeaders) {
  struct Case {
    std::string method;
    std::string target;
    std::string status_line;
    std::string body;
  };
  const std::string not_found = R"({"error":"NotFound"})";
  const Case cases[] = {
      {"GET", "/health", "HTTP/1.1 200 OK", R"({"app":"quorvex-desktop"})"},
      {"GET", "/health?probe=1", "HTTP/1.1 404 Not Found", not_found},
      {"GET", "/health?", "HTTP/1.1 404 Not Found", not_found},
      {"GET", "/health/", "HTTP/1.1 404 Not Found", not_found},
      {"GET", "/Health", "HTTP/1.1 404 Not Found", not_found},
      {"GET", "/health%20", "HTTP/1.1 404 Not Found", not_found},
      {"GET", "/spans", "HTTP/1.1 404 Not Found", not_found},
      {"GET", "/", "HTTP/1.1 404 Not Found", not_found},
      {"HEAD", "/health", "HTTP/1.1 404 Not Found", ""},
      {"POST", "/health", "HTTP/1.1 404 Not Found", not_found},
      {"POST", "/spans/", "HTTP/1.1 404 Not Found", not_found},
      {"POST", "/open?x=1", "HTTP/1.1 404 Not Found", not_found},
      {"PUT", "/spans", "HTTP/1.1 404 Not Found", not_found},
      {"DELETE", "/open", "HTTP/1.1 404 Not Found", not_found},
      {"OPTIONS", "/spans", "HTTP/1.1 204 No Content", ""},
      {"OPTIONS", "/anything/else?q", "HTTP/1.1 204 No Content", ""},
      {"OPTIONS", "*", "HTTP/1.1 204 No Content", ""},
      {"POST", "/open", "HTTP/1.1 200 OK", R"({"opened":true})"},
      {"POST", "/spans", "HTTP/1.1 401 Unauthorized", R"({"error":"BadToken"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    // HEAD sets the head flag so the client reads no body even if the reply announces a length.
    const HttpReply reply = call(http_request(c.method, c.target), c.method == "HEAD");
    EXPECT_EQ(reply.status_line, c.status_line);
    EXPECT_EQ(reply.body, c.body);
    // Every reply, errors and 204 included, carries the same five headers.
    EXPECT_EQ(bridge_headers(reply), kBridgeHeaders);
  }
}

// Only the header name is case-insensitive; the value must be "Bearer", one space and the key
// exactly, and only the first Authorization header is looked at.
TEST_F(BridgeHttpTest, BearerKeyCheck) {
  struct Case {
    const char* name;
    std::vector<std::string> headers;
    int status;
  };
  const std::string good = std::string("Bearer ") + kKey;
  const Case cases[] = {
      {"right key", {"Authorization: " + good}, 200},
      {"header name in capitals", {"AUTHORIZATION: " + good}, 200},
      {"header name lower-case", {"authorization: " + good}, 200},
      {"no header", {}, 401},
      {"scheme in lower case", {std::string("Authorization: bearer ") + kKey}, 401},
      {"scheme in capitals", {std::string("Authorization: BEARER ") + kKey}, 401},
      {"two spaces", {std::string("Authorization: Bearer  ") + kKey}, 401},
      {"no scheme", {std::string("Authorization: ") + kKey}, 401},
      {"wrong key", {"Authorization: Bearer nope"}, 401},
      {"key with a suffix", {"Authorization: " + good + "x"}, 401},
      {"empty key", {"Authorization: Bearer"}, 401},
      {"wrong first, right second", {"Authorization: Bearer nope", "Authorization: " + good}, 401},
      {"right first, wrong second", {"Authorization: " + good, "Authorization: Bearer nope"}, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty batch isolates the key check: passing gives 0 accepted, failing gives BadToken.
    const HttpReply reply = post_spans(R"({"spans":[]})", c.headers);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.status == 200 ? R"({"accepted":0})" : R"({"error":"BadToken"})");
  }
}

// A second server over a store where store_bridge_key was never called, sharing the fixture's
// watcher, app and clock.
TEST_F(BridgeHttpTest, NoKeyEverSetRefusesEveryKey) {
  testing::TempDir other_dir;
  auto other = open_store(other_dir.str());
  ASSERT_OK(other);
  auto state = std::make_shared<BridgeState>();
  state->port = 0;
  auto server = BridgeServer::start({*other, watcher_, state, app_, clock_});
  ASSERT_TRUE(server->bound_port());
  // The fixture's key and a bearer value with nothing after it are both refused while the store
  // holds no key.
  for (const std::string& header :
       {kAuth, std::string("Authorization: Bearer "), std::string("Authorization: Bearer x")}) {
    HttpConnection connection(*server->bound_port());
    const auto reply = connection.round_trip(http_request("POST", "/spans", {header}, R"({"spans":[]})"));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 401) << header;
  }
}

// Disabled tracking or a pause answers 200 with paused before the body is parsed, but only after
// the key check, as the wrong-key row shows.
TEST_F(BridgeHttpTest, SwitchesAnswerBeforeTheBodyIsLookedAt) {
  struct Case {
    const char* name;
    bool enabled;
    bool paused;
    std::vector<std::string> headers;
    std::string body;
    int status;
    std::string reply;
  };
  const std::string paused_reply = R"({"accepted":0,"paused":true})";
  const std::string span = batch_json({span_json("h", "t", kNow - 120000, kNow)});
  const Case cases[] = {
      {"disabled, body not JSON", false, false, {kAuth}, "not json", 200, paused_reply},
      {"paused, body not JSON", true, true, {kAuth}, "not json", 200, paused_reply},
      {"paused, body not UTF-8", true, true, {kAuth}, "\xFF", 200, paused_reply},
      {"paused, good span", true, true, {kAuth}, span, 200, paused_reply},
      {"paused, wrong key",
       true,
       true,
       {"Authorization: Bearer nope"},
       "not json",
       401,
       R"({"error":"BadToken"})"},
      {"running, body not JSON", true, false, {kAuth}, "not json", 400, R"({"error":"BadJson"})"},
      {"running, body not UTF-8", true, false, {kAuth}, "{\"spans\":[\xC3]}", 400, R"({"error":"BadBody"})"},
      {"running, empty body", true, false, {kAuth}, "", 400, R"({"error":"BadJson"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The switches are set per row on the shared watcher; no row stores anything, so rows do not
    // depend on each other.
    watcher_->tracking_enabled.store(c.enabled);
    watcher_->paused.store(c.paused);
    const HttpReply reply = post_spans(c.body, c.headers);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.reply);
  }
  // Neither the paused nor the failing posts stored a span or stamped last_web_ts.
  EXPECT_EQ(store_->spans_for_day(day_key(kNow)).size(), 0u);
  EXPECT_EQ(state_->last_web_ts.load(), 0);
}

// The rows trace the bounds: a duration from 60000 to 43200000 ms inclusive, an end at most 60000
// ms after now, a trimmed, lower-cased host of 1 to 100 bytes and a title with whitespace folded
// and cut at 160 characters.
TEST_F(BridgeHttpTest, SpanValidation) {
  struct Case {
    const char* name;
    std::string host;
    std::string title;
    Timestamp start;
    Timestamp end;
    // Empty when the span must be rejected.
    std::string signal_key;
    std::string stored_title;
  };
  const std::string host100(100, 'h');
  const std::string e_acute = "\xC3\xA9";
  std::string long_title;
  for (int i = 0; i < 200; ++i) long_title += e_acute;
  std::string title160;
  // The cut counts characters, not bytes: 160 two-byte characters are 320 bytes of the 400 sent.
  for (int i = 0; i < 160; ++i) title160 += e_acute;
  // About 13.9 hours before now, so even the twelve-hour span ends well inside the future limit.
  const Timestamp s = kNow - 50'000'000;
  const Case cases[] = {
      {"one minute", "a.example", "t", s, s + 60000, "web::a.example", "t"},
      {"a millisecond short of a minute", "a.example", "t", s, s + 59999, "", ""},
      {"twelve hours", "a.example", "t", s, s + 43200000, "web::a.example", "t"},
      {"a millisecond over twelve hours", "a.example", "t", s, s + 43200001, "", ""},
      {"end before start", "a.example", "t", s + 60000, s, "", ""},
      {"ends at the future limit", "a.example", "t", kNow, kNow + 60000, "web::a.example", "t"},
      {"ends past the future limit", "a.example", "t", kNow + 1, kNow + 60001, "", ""},
      {"start without lower bound", "a.example", "t", -90'000'000'000'000, -90'000'000'000'000 + 60000,
       "web::a.example", "t"},
      // A wrapping subtraction would make this exactly one minute.
      {"difference beyond 64 bits", "a.example", "t", INT64_MAX, INT64_MIN + 59999, "", ""},
      {"host trimmed and lower-cased", "  Docs.Example.ORG \t", "t", s, s + 60000, "web::docs.example.org",
       "t"},
      {"host lower-cased beyond ASCII",
       "\xC3\x84"
       "BC",
       "t", s, s + 60000,
       "web::\xC3\xA4"
       "bc",
       "t"},
      {"host of only whitespace", " \t\xE2\x80\x83 ", "t", s, s + 60000, "", ""},
      {"host empty", "", "t", s, s + 60000, "", ""},
      {"host of 100 bytes", " " + host100 + " ", "t", s, s + 60000, "web::" + host100, "t"},
      {"host of 101 bytes", host100 + "h", "t", s, s + 60000, "", ""},
      {"title whitespace folded", "a.example", " a\r\n\tb \xE2\x80\x83 c ", s, s + 60000, "web::a.example",
       "a b c"},
      {"title counter kept", "a.example", "(3) Inbox - Mail", s, s + 60000, "web::a.example",
       "(3) Inbox - Mail"},
      {"title cut at 160 characters", "a.example", long_title, s, s + 60000, "web::a.example", title160},
      {"title empty", "a.example", "", s, s + 60000, "web::a.example", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A store of its own per row, so that no row's span hides another's as a repeat.
    testing::TempDir dir;
    auto store = open_store(dir.str());
    ASSERT_OK(store);
    (*store)->store_bridge_key(kKey);
    auto state = std::make_shared<BridgeState>();
    state->port = 0;
    // Shares the fixture's watcher, app and clock, so tracking is on and now is kNow.
    auto server = BridgeServer::start({*store, watcher_, state, app_, clock_});
    ASSERT_TRUE(server->bound_port());
    HttpConnection connection(*server->bound_port());
    const auto reply = connection.round_trip(
        http_request("POST", "/spans", {kAuth}, batch_json({span_json(c.host, c.title, c.start, c.end)})));
    ASSERT_TRUE(reply);
    // Looked up by the start's day, which is where accepted spans are filed.
    const std::vector<Span> stored = (*store)->spans_for_day(day_key(c.start));
    if (c.signal_key.empty()) {
      EXPECT_EQ(reply->body, R"({"accepted":0})");
      EXPECT_TRUE(stored.empty());
      EXPECT_EQ(state->last_web_ts.load(), 0);
      continue;
    }
    EXPECT_EQ(reply->body, R"({"accepted":1})");
    // An accepted span stamps last_web_ts with the clock's now, not with the span's own times.
    EXPECT_EQ(state->last_web_ts.load(), kNow);
    ASSERT_EQ(stored.size(), 1u);
    // The stored span has "web" in its first field, the folded title, the web:: key of the
    // normalized host and the posted times unchanged.
    EXPECT_EQ(stored[0], (Span{"web", c.stored_title, c.signal_key, c.start, c.end}));
  }
}

// accepted counts valid spans, repeats included, and a post with any valid span stamps its time,
// while the store keeps each span once.
TEST_F(BridgeHttpTest, PostedSpansAreCountedStoredAndStamped) {
  const Timestamp s = kNow - 3'600'000;
  const std::string body = batch_json({
      span_json("a.example", "A", s, s + 60000),
      span_json("b.example", "B", s, s + 59999),  // too short
      span_json("c.example", "C", s + 60000, s + 180000),
  });
  // Moving the clock shows the stamp follows the post time, not kNow.
  clock_->now.store(kNow + 5);
  const HttpReply first = post_spans(body);
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.body, R"({"accepted":2})");
  EXPECT_EQ(state_->last_web_ts.load(), kNow + 5);

  // The same batch again: the same answer and a new stamp, but each span is kept once.
  clock_->now.store(kNow + 10);
  const HttpReply second = post_spans(body);
  EXPECT_EQ(second.body, R"({"accepted":2})");
  EXPECT_EQ(state_->last_web_ts.load(), kNow + 10);
  const std::vector<Span> stored = store_->spans_for_day(day_key(s));
  // Two of the three spans are valid, and the repeated post added nothing.
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].signal_key, "web::a.example");
  EXPECT_EQ(stored[1].signal_key, "web::c.example");

  // Nothing valid: the stamp stays.
  clock_->now.store(kNow + 20);
  // An empty batch and a batch whose only span is 1 ms long both leave the kNow + 10 stamp in
  // place.
  EXPECT_EQ(post_spans(R"({"spans":[]})").body, R"({"accepted":0})");
  EXPECT_EQ(post_spans(batch_json({span_json("b.example", "B", s, s + 1)})).body, R"({"accepted":0})");
  EXPECT_EQ(state_->last_web_ts.load(), kNow + 10);
}

// Timestamps must be plain integers, members unique and the body free of NUL; any such fault
// refuses the whole post with BadJson.
TEST_F(BridgeHttpTest, BodiesThatDoNotDecode) {
  struct Case {
    const char* name;
    std::string body;
    std::string reply;
  };
  const Timestamp s = kNow - 3'600'000;
  const std::string ts = std::to_string(s);
  const Case cases[] = {
      {"startTs with an exponent",
       R"({"spans":[{"host":"h","title":"t","startTs":1.5e12,"endTs":)" + ts + "}]}",
       R"({"error":"BadJson"})"},
      {"endTs with an exponent",
       R"({"spans":[{"host":"h","title":"t","startTs":)" + ts + R"(,"endTs":1.5e12}]})",
       R"({"error":"BadJson"})"},
      // One bad span fails the whole post, the good one included.
      {"one bad span among good ones",
       batch_json({span_json("h", "t", s, s + 60000), R"({"host":"h","title":"t","startTs":"1","endTs":2})"}),
       R"({"error":"BadJson"})"},
      {"repeated member", R"({"spans":[],"spans":[]})", R"({"error":"BadJson"})"},
      // The JSON reader would stop at the NUL and take the good batch before it.
      {"NUL then garbage",
       batch_json({span_json("nul.example", "t", s, s + 60000)}) + std::string(1, '\0') + "}}]x",
       R"({"error":"BadJson"})"},
      {"NUL at the end", batch_json({span_json("nul.example", "t", s, s + 60000)}) + std::string(1, '\0'),
       R"({"error":"BadJson"})"},
      {"positional form", "[[[\"h\",\"t\"," + ts + "," + std::to_string(s + 60000) + "]]]",
       R"({"accepted":1})"},
  };
  // All rows post one after another to the fixture's store.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(post_spans(c.body).body, c.reply);
  }
  // Only the span of the positional row reached the store; neither nul.example span did.
  EXPECT_EQ(stored_keys(s), std::vector<std::string>{"web::h"});
}

// A span the store did not keep is not acknowledged: the client keeps the batch and posts it
// again, and the spans already stored make the repeat harmless.
TEST_F(BridgeHttpTest, SpansTheStoreFailsToKeepAnswerStoreUnavailable) {
  // A trigger that aborts inserts for one host makes the store fail on that span alone while other
  // spans write normally.
  RawDb db(db_path());
  db.exec(
      "CREATE TRIGGER full BEFORE INSERT ON spans WHEN NEW.signal_key = 'web::full.example'"
      " BEGIN SELECT RAISE(ABORT, 'full'); END;");
  const Timestamp s = kNow - 3'600'000;
  const std::string a = span_json("a.example", "A", s, s + 60000);
  const std::string c = span_json("c.example", "C", s, s + 60000);
  const std::string failing = span_json("full.example", "F", s, s + 60000);
  const std::string invalid = span_json("b.example", "B", s, s + 1);
  const std::string unavailable = R"({"error":"StoreUnavailable"})";
  struct Case {
    const char* name;
    std::vector<std::string> spans;
    std::string status_line;
    std::string body;
    std::vector<std::string> stored;  // afterwards
    bool stamped;
  };
  // Rows run in order on one store: later rows see the spans stored by earlier ones.
  const Case cases[] = {
      {"only a failing span", {failing}, "HTTP/1.1 503 Service Unavailable", unavailable, {}, false},
      {"an invalid span, then a failing one",
       {invalid, failing},
       "HTTP/1.1 503 Service Unavailable",
       unavailable,
       {},
       false},
      // The span after the failing one is not tried: the whole batch comes again.
      {"stored, failing, another",
       {a, failing, c},
       "HTTP/1.1 503 Service Unavailable",
       unavailable,
       {"web::a.example"},
       true},
      {"already stored, then failing",
       {a, failing},
       "HTTP/1.1 503 Service Unavailable",
       unavailable,
       {"web::a.example"},
       true},
      {"already stored only", {a}, "HTTP/1.1 200 OK", R"({"accepted":1})", {"web::a.example"}, true},
      {"already stored and new",
       {a, c},
       "HTTP/1.1 200 OK",
       R"({"accepted":2})",
       {"web::a.example", "web::c.example"},
       true},
  };
  Timestamp previous_stamp = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Each row moves the clock by 1 ms, so a stamp from this row can be told apart from the
    // previous one.
    clock_->now.store(clock_->now.load() + 1);
    const HttpReply reply = post_spans(batch_json(k.spans));
    EXPECT_EQ(reply.status_line, k.status_line);
    EXPECT_EQ(reply.body, k.body);
    EXPECT_EQ(bridge_headers(reply), kBridgeHeaders);
    EXPECT_EQ(stored_keys(s), k.stored);
    // A row stamps when a valid span was handled before the failing one, even a repeat; an invalid
    // span ahead of it does not count.
    EXPECT_EQ(state_->last_web_ts.load(), k.stamped ? clock_->now.load() : previous_stamp);
    previous_stamp = state_->last_web_ts.load();
  }

  // Space is back: the repeated batch is taken whole and nothing is stored twice.
  db.exec("DROP TRIGGER full");
  // The repeats of a and c count as accepted again beside the newly stored full.example.
  EXPECT_EQ(post_spans(batch_json({a, failing, c})).body, R"({"accepted":3})");
  EXPECT_EQ(stored_keys(s),
            (std::vector<std::string>{"web::a.example", "web::c.example", "web::full.example"}));
}

// One warning when writes start failing, none for further failures, and one info once a new span
// is written again; neither message may contain the key, a title or a host.
TEST_F(BridgeHttpTest, AFailingStoreIsLoggedOnceAndItsRecoveryOnce) {
  LogCapture log;
  const Timestamp s = kNow - 3'600'000;
  const auto span = [&](int i) {
    return batch_json({span_json("host" + std::to_string(i), "Secret Title", s, s + 60000)});
  };
  EXPECT_EQ(post_spans(span(0)).status, 200);
  RawDb db(db_path());
  // A trigger runs before the unique index: let the stored span through to it.
  db.exec(
      "CREATE TRIGGER full BEFORE INSERT ON spans WHEN NEW.signal_key <> 'web::host0'"
      " BEGIN SELECT RAISE(ABORT, 'full'); END;");
  // Three failures in a row, yet a single warning.
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(post_spans(span(i)).status, 503);
  // The store did not write anything yet: a repeat of a stored span is no recovery.
  EXPECT_EQ(post_spans(span(0)).status, 200);
  std::vector<LogCapture::Record> failing = log.take();
  db.exec("DROP TRIGGER full");
  // The first post written after the trigger is dropped logs the recovery; the next two log
  // nothing.
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(post_spans(span(i)).status, 200);
  std::vector<LogCapture::Record> working = log.take();

  ASSERT_EQ(failing.size(), 1u);
  EXPECT_EQ(failing[0].level, LogLevel::kWarn);
  ASSERT_EQ(working.size(), 1u);
  EXPECT_EQ(working[0].level, LogLevel::kInfo);
  for (const LogCapture::Record& r : {failing[0], working[0]}) {
    SCOPED_TRACE(r.message);
    EXPECT_EQ(r.target, "app_lib::bridge");
    EXPECT_FALSE(r.message.empty());
    // Each message is searched for the key and for parts of the posted title and host names.
    for (const char* secret : {kKey, "Secret", "host"}) EXPECT_EQ(r.message.find(secret), std::string::npos);
  }
}

// A key the store cannot read says nothing about the key: 503 tells the client to come back, 401
// would tell it the pairing is broken.
TEST_F(BridgeHttpTest, AKeyTheStoreCannotReadIsNotAWrongKey) {
  const std::string body = batch_json({span_json("a.example", "A", kNow - 120000, kNow)});
  const std::string unavailable = R"({"error":"StoreUnavailable"})";
  struct Case {
    const char* name;
    std::vector<std::string> headers;
    std::string status_line;
    std::string body;
  };
  const Case cases[] = {
      {"right key", {kAuth}, "HTTP/1.1 503 Service Unavailable", unavailable},
      {"wrong key", {"Authorization: Bearer nope"}, "HTTP/1.1 503 Service Unavailable", unavailable},
      // Refused before the store is asked.
      {"no header", {}, "HTTP/1.1 401 Unauthorized", R"({"error":"BadToken"})"},
      {"other scheme",
       {std::string("Authorization: Basic ") + kKey},
       "HTTP/1.1 401 Unauthorized",
       R"({"error":"BadToken"})"},
  };
  {
    RawDb db(db_path());
    // Dropping the settings table leaves the store unable to read the key while the spans table
    // stays.
    db.exec("DROP TABLE settings");
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HttpReply reply = post_spans(body, c.headers);
    EXPECT_EQ(reply.status_line, c.status_line);
    EXPECT_EQ(reply.body, c.body);
    EXPECT_EQ(bridge_headers(reply), kBridgeHeaders);
  }

  // Another process holds the file for longer than the busy timeout: the same.
  ASSERT_OK(open_store(dir_.str()));
  store_->store_bridge_key(kKey);
  RawDb holder(db_path());
  // An exclusive transaction on a second handle locks the database file until COMMIT, so the
  // store's write waits out its busy timeout and fails.
  holder.exec("BEGIN EXCLUSIVE");
  const HttpReply locked = post_spans(body);
  EXPECT_EQ(locked.status_line, "HTTP/1.1 503 Service Unavailable");
  EXPECT_EQ(locked.body, unavailable);
  holder.exec("COMMIT");
  // Once the lock is released the same body is accepted and stored once.
  EXPECT_EQ(post_spans(body).body, R"({"accepted":1})");
  EXPECT_EQ(stored_keys(kNow - 120000), std::vector<std::string>{"web::a.example"});
}

TEST_F(BridgeHttpTest, WebSpanIsFiledUnderTheLocalDayOfItsStart) {
  // EST5 is five hours behind UTC with no summer time; tzset makes the C library's local-time
  // functions use it.
  testing::ScopedEnv tz("TZ", "EST5");
  ::tzset();
  // 04:30Z-05:30Z is 23:30-00:30 local time across midnight of 2025-10-08.
  const Timestamp start = kNow - 90 * 60000;
  // The span ends on the next local day but is filed under the day of its start only.
  const HttpReply reply = post_spans(batch_json({span_json("a.example", "t", start, start + 3'600'000)}));
  EXPECT_EQ(reply.body, R"({"accepted":1})");
  EXPECT_EQ(store_->spans_for_day("2025-10-08").size(), 1u);
  EXPECT_EQ(store_->spans_for_day("2025-10-09").size(), 0u);
  ::unsetenv("TZ");
  ::tzset();
}

// Every body, even an unreadable one, answers 200 and brings the window forward; only a path that
// starts with a single slash, passes the character and length checks and differs from the current
// address is navigated to.
TEST_F(BridgeHttpTest, OpenBringsTheWindowForwardAndNavigatesOnlyToSafePaths) {
  struct Case {
    std::string body;
    bool navigates;
  };
  // The web view shows "/today?tab=2".
  const std::vector<std::string> forward = {"exists", "show", "unminimize", "focus"};
  // The 199-letter row gives a 200-byte path, accepted; the 200-letter row gives 201 bytes,
  // refused.
  const Case cases[] = {
      {R"({"path":"/tasks?id=5&view=week"})", true},
      {R"(["/tasks"])", true},
      {R"({"path":"/today"})", true},
      {R"({"path":"/today?tab=2"})", false},  // already there
      {R"({"path":"//other.example"})", false},
      {R"({"path":"/a b"})", false},
      {R"({"path":"/ä"})", false},
      {R"({"path":"/)" + std::string(200, 'a') + R"("})", false},
      {R"({"path":"/)" + std::string(199, 'a') + R"("})", true},
      {R"({"path":"tasks"})", false},
      {R"({"path":"/x');alert(1);('"})", false},
      {R"({"path":""})", false},
      {R"({"path":null})", false},
      {R"({})", false},
      {R"({"path":"/x","path":"/y"})", false},
      {"not json", false},
      {"", false},
      {"{\"path\":\"/x\xFF\"}", false},
      {R"({"path":"/x"})" + std::string(1, '\0') + "}}}", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const HttpReply reply = post_open(c.body);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, R"({"opened":true})");
    std::vector<std::string> calls = app_->take_calls();
    // The four forward calls come first; reading the address follows for a path that passed its
    // checks, and the eval only when it differs.
    ASSERT_GE(calls.size(), forward.size());
    EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 4), forward);
    const bool navigated = !calls.empty() && calls.back().starts_with("eval ");
    EXPECT_EQ(navigated, c.navigates);
    if (navigated) {
      // The expected path is read back from the body in whichever of its two forms it used.
      const std::string path = nlohmann::json::parse(c.body).is_array()
                                   ? nlohmann::json::parse(c.body)[0]
                                   : nlohmann::json::parse(c.body)["path"];
      // The path goes into the script unchanged, between single quotes.
      EXPECT_EQ(calls.back(), "eval window.location.assign('" + path + "')");
    }
  }
}

TEST_F(BridgeHttpTest, OpenWithoutWindowOrAddress) {
  app_->url.reset();  // the address cannot be read: any good path differs from it
  EXPECT_EQ(post_open(R"({"path":"/today?tab=2"})").body, R"({"opened":true})");
  // An unreadable address still leads to the url call and then navigation, even to the path the
  // window showed before.
  EXPECT_EQ(app_->take_calls(), (std::vector<std::string>{"exists", "show", "unminimize", "focus", "url",
                                                          "eval window.location.assign('/today?tab=2')"}));

  app_->window_exists.store(false);
  EXPECT_EQ(post_open(R"({"path":"/tasks"})").body, R"({"opened":true})");
  // Without a window nothing after the existence check is called.
  EXPECT_EQ(app_->take_calls(), std::vector<std::string>{"exists"});
}

TEST_F(BridgeHttpTest, BodiesAreCutAtTheLimit) {
  // `{"spans":[` + padding + `]}` sized so that the closing brace is the limit's last byte or the
  // first byte past it.
  const std::string head = R"({"spans":[)";
  // total is the whole body size: 10 bytes of head, the spaces, and 2 closing bytes.
  const auto padded = [&](std::size_t total) {
    return head + std::string(total - head.size() - 2, ' ') + "]}";
  };
  // A body of exactly kMaxBodyBytes is read whole; one byte more loses the closing brace and no
  // longer parses.
  EXPECT_EQ(post_spans(padded(kMaxBodyBytes)).body, R"({"accepted":0})");
  EXPECT_EQ(post_spans(padded(kMaxBodyBytes + 1)).body, R"({"error":"BadJson"})");
  // Eight times the limit is cut the same way and still answered.
  EXPECT_EQ(post_spans(padded(kMaxBodyBytes * 8)).body, R"({"error":"BadJson"})");

  // A two-byte character whose first byte is the last one kept.
  const std::string prefix = R"({"spans":[],"x":")";
  // The prefix plus kMaxBodyBytes - prefix.size() - 1 letters is one byte short of the limit, so
  // 0xC3 is the last byte kept and 0xA9 is cut, leaving invalid UTF-8.
  std::string cut = prefix + std::string(kMaxBodyBytes - prefix.size() - 1, 'a') + "\xC3\xA9\"}";
  EXPECT_EQ(post_spans(cut).body, R"({"error":"BadBody"})");

  // "/open" uses what it kept: the cut body does not decode, so no navigation.
  const std::string open = R"({"path":"/tasks")";
  // This body is exactly kMaxBodyBytes long, so its closing brace survives and the path navigates.
  EXPECT_EQ(post_open(open + std::string(kMaxBodyBytes - open.size() - 1, ' ') + "}").body,
            R"({"opened":true})");
  EXPECT_EQ(app_->take_calls().size(), 6u);  // forward, read the address, navigate
  // One space more pushes the brace past the limit; the cut body fails to decode and only the
  // forward calls happen.
  EXPECT_EQ(post_open(open + std::string(kMaxBodyBytes - open.size(), ' ') + "}").body, R"({"opened":true})");
  EXPECT_EQ(app_->take_calls().size(), 4u);  // forward only
}

// A request sent on the same connection after a body three times the limit is still answered
// correctly.
TEST_F(BridgeHttpTest, ConnectionStaysUsableAfterAnOversizedBody) {
  HttpConnection connection(port_);
  const std::string big(kMaxBodyBytes * 3, 'x');
  const auto first = connection.round_trip(http_request("POST", "/spans", {kAuth}, big));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->body, R"({"error":"BadJson"})");
  const auto second = connection.round_trip(http_request("GET", "/health"));
  ASSERT_TRUE(second);
  EXPECT_EQ(second->status, 200);
}

// Twenty connections stay open during the last request: ten idle after a full exchange and ten
// that announced 100 body bytes but sent four.
TEST_F(BridgeHttpTest, IdleAndSlowClientsDoNotBlockOthers) {
  std::vector<std::unique_ptr<HttpConnection>> idle;
  for (int i = 0; i < 20; ++i) {
    auto c = std::make_unique<HttpConnection>(port_);
    ASSERT_TRUE(c->connected());
    // Half of them finish a request and stay open; the others stop halfway through one.
    if (i % 2 == 0) {
      ASSERT_TRUE(c->round_trip(http_request("GET", "/health")));
    } else {
      ASSERT_TRUE(c->send_raw("POST /spans HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100\r\n\r\n{\"sp"));
    }
    idle.push_back(std::move(c));
  }
  HttpConnection other(port_);
  // A new client is still answered while all of them stay open.
  const auto reply = other.round_trip(http_request("GET", "/health"));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, R"({"app":"quorvex-desktop"})");
}

TEST_F(BridgeHttpTest, StopEndsTheServer) {
  server_->stop();
  // A second stop after the first is called to show it does no harm.
  server_->stop();
  HttpConnection connection(port_);
  // After stop the port refuses connections.
  EXPECT_FALSE(connection.connected());
}

// A port already held makes start log one warning and return a server without a bound port; stop
// still works and state->port keeps the configured value.
TEST(BridgeBind, PortTakenLogsOnceAndTheProgramGoesOn) {
  // Hold a port on 127.0.0.1 with a plain listening socket.
  const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Port 0 in addr lets bind pick a free port; getsockname then reads which one it was.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // listen keeps the port in use, so the server's bind on it fails.
  ASSERT_EQ(::listen(holder, 1), 0);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::getsockname(holder, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const std::uint16_t taken = ntohs(addr.sin_port);

  // Created after the holder so it captures only what the server logs.
  LogCapture log;

  testing::TempDir dir;
  auto store = open_store(dir.str());
  ASSERT_OK(store);
  auto state = std::make_shared<BridgeState>();
  state->port = taken;
  auto server = BridgeServer::start({*store, std::make_shared<Watcher>(), state,
                                     std::make_shared<RecordingApp>(), std::make_shared<FixedClock>()});
  EXPECT_FALSE(server->bound_port().has_value());
  server->stop();
  ::close(holder);

  const std::vector<LogCapture::Record> records = log.take();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, LogLevel::kWarn);
  EXPECT_EQ(records[0].target, "app_lib::bridge");
  // The message names the address and port, then a non-empty reason after the colon.
  const std::string prefix = "bridge failed to bind 127.0.0.1:" + std::to_string(taken) + ": ";
  EXPECT_TRUE(records[0].message.starts_with(prefix)) << records[0].message;
  EXPECT_GT(records[0].message.size(), prefix.size());
  EXPECT_EQ(state->port, taken);  // still the configured port
}

}  // namespace
}  // namespace quorvex
