// The real agent's bridge while its store fails: a full file system, a database file nobody may
// write, a lock held by another process, and SIGKILL in the middle of acknowledged posts.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "agent_process.h"
#include "bridge/http_client.h"
#include "common/clock.h"
#include "store/raw_db.h"
#include "store/store.h"
#include "test_util.h"

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using testing::HttpConnection;
using testing::HttpReply;
using testing::RawDb;

constexpr const char* kKey = "e2e-bridge-key";
const std::string kUnavailable = R"({"error":"StoreUnavailable"})";

// A small tmpfs over `dir` for the guard's lifetime; needs CAP_SYS_ADMIN.
class ScopedTmpfs {
 public:
  explicit ScopedTmpfs(std::string dir) : dir_(std::move(dir)) {
    fs::create_directories(dir_);
    ok_ = ::mount("tmpfs", dir_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=2m,mode=0700") == 0;
    if (!ok_) error_ = std::strerror(errno);
  }
  ~ScopedTmpfs() {
    if (ok_) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  ScopedTmpfs(const ScopedTmpfs&) = delete;
  ScopedTmpfs& operator=(const ScopedTmpfs&) = delete;
  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }

 private:
  std::string dir_;
  bool ok_ = false;
  std::string error_;
};

// Writes `file` until its file system has no byte left; true when it ended in ENOSPC.
bool fill_file_system(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  static const std::string chunk(65536, 'x');
  for (std::size_t n = chunk.size(); n > 0; n /= 2) {
    while (::write(fd, chunk.data(), n) > 0) {
    }
  }
  const bool full = errno == ENOSPC;
  ::close(fd);
  return full;
}

std::string span_json(const std::string& host, Timestamp start) {
  nlohmann::ordered_json span = {
      {"host", host}, {"title", "t"}, {"startTs", start}, {"endTs", start + 60000}};
  return span.dump();
}

class StoreFaultsTest : public testing::AgentProcessTest {
 protected:
  // A store with the bridge key set and tracking on, as a paired agent has it.
  void seed() {
    auto store = open_store(data_dir());
    ASSERT_OK(store);
    (*store)->store_bridge_key(kKey);
    (*store)->set_setting("trackingEnabled", "1");
  }

  std::string db_path() const { return (fs::path(data_dir()) / "activity.db").string(); }

  // Waits until the bridge of `pid` answers /health; false when it ended or took too long.
  bool wait_bridge(pid_t pid, int timeout_ms = 30000) {
    return testing::wait_until(
               [&] {
                 if (waitpid(pid, nullptr, WNOHANG) == pid) return true;  // ended: checked below
                 HttpConnection c(static_cast<std::uint16_t>(bridge_port_));
                 if (!c.connected()) return false;
                 auto reply = c.round_trip(testing::http_request("GET", "/health", {"Connection: close"}));
                 return reply && reply->status == 200;
               },
               timeout_ms) &&
           kill(pid, 0) == 0;
  }

  // One post on a connection of its own; absent when no reply came.
  std::optional<HttpReply> post(const std::string& body,
                                const std::string& auth = std::string("Bearer ") + kKey,
                                int timeout_ms = 10000) {
    HttpConnection c(static_cast<std::uint16_t>(bridge_port_));
    if (!c.connected()) return std::nullopt;
    std::vector<std::string> headers = {"Connection: close"};
    if (!auth.empty()) headers.push_back("Authorization: " + auth);
    if (!c.send_raw(testing::http_request("POST", "/spans", headers, body))) return std::nullopt;
    return c.read_reply(false, timeout_ms);
  }

  bool health() {
    HttpConnection c(static_cast<std::uint16_t>(bridge_port_));
    auto reply = c.round_trip(testing::http_request("GET", "/health", {"Connection: close"}));
    return reply && reply->status == 200;
  }

  // Rows of the web span (host, start) in the database.
  std::int64_t stored(RawDb& db, const std::string& host, Timestamp start) {
    return db
        .integer("SELECT COUNT(*) FROM spans WHERE app = 'web' AND signal_key = 'web::" + host +
                 "' AND start_ts = " + std::to_string(start))
        .value_or(-1);
  }
};

// Good posts the store cannot keep are answered 503, so the client keeps them; once the fault is
// gone the same posts are taken and every span is stored once.
TEST_F(StoreFaultsTest, PostsTheStoreCannotKeepAreRefusedAndTakenOnceItCan) {
  struct Fault {
    const char* name;
    bool needs_tmpfs;
    // Makes and clears the fault while the agent runs; `make` answers false when it cannot here.
    std::function<bool()> make;
    std::function<void()> clear;
  };
  const fs::path filler = fs::path(data_dir()) / "filler";
  std::unique_ptr<testing::ScopedImmutable> frozen;
  const Fault faults[] = {
      {"full file system", true, [&] { return fill_file_system(filler); }, [&] { fs::remove(filler); }},
      {"database file immutable", false,
       [&] {
         frozen = std::make_unique<testing::ScopedImmutable>(db_path());
         return frozen->ok();
       },
       [&] { frozen.reset(); }},
  };
  const Timestamp base = utc_now_ms() - 3 * 3'600'000;
  std::string skipped;
  int arranged = 0;
  int row = 0;
  for (const Fault& f : faults) {
    SCOPED_TRACE(f.name);
    ++row;
    std::optional<ScopedTmpfs> tmpfs;
    if (f.needs_tmpfs) {
      tmpfs.emplace(data_dir());
      if (!tmpfs->ok()) {
        skipped += std::string(" ") + f.name + " (mount: " + tmpfs->error() + ");";
        continue;
      }
    }
    seed();
    const pid_t pid = start();
    ASSERT_TRUE(wait_bridge(pid)) << "the bridge never answered";

    // Batch i holds two spans of host "r<row>-<i>.example".
    const auto host = [&](int i) { return "r" + std::to_string(row) + "-" + std::to_string(i) + ".example"; };
    const auto batch = [&](int i) {
      return R"({"spans":[)" + span_json(host(i), base) + "," + span_json(host(i), base + 60000) + "]}";
    };
    auto first = post(batch(0));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->body, R"({"accepted":2})");

    if (!f.make()) {
      skipped += std::string(" ") + f.name + ";";
      kill(pid, SIGTERM);
      wait_exit(pid, 10000);
      continue;
    }
    ++arranged;
    for (int i = 1; i <= 3; ++i) {
      auto reply = post(batch(i));
      ASSERT_TRUE(reply) << "post " << i;
      EXPECT_EQ(reply->status_line, "HTTP/1.1 503 Service Unavailable") << "post " << i;
      EXPECT_EQ(reply->body, kUnavailable) << "post " << i;
    }
    EXPECT_TRUE(health());
    f.clear();

    // The client posts everything again, the batch acknowledged before included.
    for (int i = 0; i <= 3; ++i) {
      auto reply = post(batch(i));
      ASSERT_TRUE(reply) << "again " << i;
      EXPECT_EQ(reply->body, R"({"accepted":2})") << "again " << i;
    }
    {
      RawDb db(db_path());
      for (int i = 0; i <= 3; ++i) {
        EXPECT_EQ(stored(db, host(i), base), 1) << host(i);
        EXPECT_EQ(stored(db, host(i), base + 60000), 1) << host(i);
      }
    }
    kill(pid, SIGTERM);
    EXPECT_EQ(wait_exit(pid, 10000), 0);
  }
  // Mounting needs CAP_SYS_ADMIN, the immutable attribute CAP_LINUX_IMMUTABLE and a file system
  // that keeps it.
  if (arranged == 0) GTEST_SKIP() << "no fault could be arranged here:" << skipped;
  if (!skipped.empty()) std::cout << "not arranged here:" << skipped << "\n";
}

// Another process holds the database longer than the busy timeout: a good key is answered 503,
// not 401 (which would tell the client its pairing is broken), and the agent goes on afterwards.
TEST_F(StoreFaultsTest, AnExclusiveLockOfAnotherProcessIsNotABadKey) {
  seed();
  const pid_t pid = start();
  ASSERT_TRUE(wait_bridge(pid)) << "the bridge never answered";
  const Timestamp base = utc_now_ms() - 3 * 3'600'000;
  const std::string body = R"({"spans":[)" + span_json("locked.example", base) + "]}";

  RawDb holder(db_path());
  holder.exec("BEGIN EXCLUSIVE");
  // The key read waits out the busy timeout, behind any statement of the sampling loop.
  auto good = post(body, std::string("Bearer ") + kKey, 30000);
  ASSERT_TRUE(good);
  EXPECT_EQ(good->status_line, "HTTP/1.1 503 Service Unavailable");
  EXPECT_EQ(good->body, kUnavailable);
  // No key at all needs no store.
  auto none = post(body, "");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->status, 401);
  EXPECT_TRUE(health());
  holder.exec("COMMIT");

  auto after = post(body);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->body, R"({"accepted":1})");
  auto wrong = post(body, "Bearer nope");
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->status, 401);
  EXPECT_EQ(stored(holder, "locked.example", base), 1);
  EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), 0) << "the agent ended";
  kill(pid, SIGTERM);
  EXPECT_EQ(wait_exit(pid, 10000), 0);
}

// A span acknowledged with `accepted` is on disk: SIGKILL at a random moment of a stream of posts,
// a restart, and every acknowledged span is there in a database that checks out whole.
TEST_F(StoreFaultsTest, AcknowledgedSpansSurviveSigkill) {
  constexpr int kRounds = 6;
  constexpr int kMaxPostsPerRound = 5000;
  const unsigned seed_value = std::random_device{}();
  std::mt19937 random(seed_value);
  SCOPED_TRACE("seed " + std::to_string(seed_value));
  seed();
  const Timestamp base = utc_now_ms() - 6 * 3'600'000;

  struct Acked {
    std::string host;
    Timestamp start;
  };
  std::vector<Acked> acked;
  int next_span = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const pid_t pid = start();
    ASSERT_TRUE(wait_bridge(pid)) << "the bridge never answered after a restart";
    const int delay_ms = std::uniform_int_distribution<int>(0, 1500)(random);
    std::atomic<bool> killed{false};
    std::thread killer([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
      kill(pid, SIGKILL);
      killed.store(true);
    });
    for (int i = 0; i < kMaxPostsPerRound; ++i) {
      // One to three new spans per post, each of its own host and start.
      const int n = 1 + i % 3;
      std::vector<Acked> spans;
      std::string body = R"({"spans":[)";
      for (int k = 0; k < n; ++k) {
        spans.push_back({"d" + std::to_string(next_span % 50) + ".example", base + next_span * 1000});
        body += (k ? "," : "") + span_json(spans.back().host, spans.back().start);
        ++next_span;
      }
      auto reply = post(body + "]}", std::string("Bearer ") + kKey, 3000);
      if (!reply) {
        if (killed.load()) break;
        continue;
      }
      if (reply->status == 200) {
        const auto accepted = nlohmann::json::parse(reply->body, nullptr, false).value("accepted", 0);
        EXPECT_EQ(accepted, n) << reply->body;
        if (accepted >= 1) acked.insert(acked.end(), spans.begin(), spans.end());
      } else {
        ADD_FAILURE() << reply->status_line << " " << reply->body;
      }
    }
    killer.join();
    EXPECT_EQ(wait_exit(pid, 10000), 128 + SIGKILL);
  }

  // The agent starts on what the last kill left, then ends normally.
  const pid_t pid = start();
  ASSERT_TRUE(wait_bridge(pid));
  kill(pid, SIGTERM);
  EXPECT_EQ(wait_exit(pid, 10000), 0);

  ASSERT_FALSE(acked.empty()) << "no post was acknowledged";
  RecordProperty("acknowledged", static_cast<int>(acked.size()));
  RawDb db(db_path());
  EXPECT_EQ(db.text("PRAGMA integrity_check"), "ok");
  int missing = 0;
  for (const Acked& a : acked) {
    if (stored(db, a.host, a.start) != 1) ++missing;
  }
  EXPECT_EQ(missing, 0) << "of " << acked.size() << " acknowledged spans";
}

}  // namespace
}  // namespace quorvex
