// The asynchronous draft commands: their log lines, their replies and the task queue; and the
// opener of `open_external`.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "commands_fixture.h"
#include "common/day_key.h"
#include "common/log.h"

namespace quorvex {
namespace {

using nlohmann::ordered_json;
using testing::CommandsTest;
using testing::kNoon;

class LogCapture {
 public:
  LogCapture() {
    set_log_sink([this](LogLevel level, std::string_view target, std::string_view message) {
      std::lock_guard lock(mutex_);
      lines_.push_back(std::string(level == LogLevel::kInfo ? "INFO " : "OTHER ") + std::string(target) +
                       " " + std::string(message));
    });
  }
  ~LogCapture() { set_log_sink({}); }
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

class DraftCommandsTest : public CommandsTest {
 protected:
  void SetUp() override {
    CommandsTest::SetUp();
    day_ = day_key(kNoon);
    // An hour of editor time that a rule maps to candidate a, and half an hour nothing covers.
    store().insert_span(day_, "code", "main.cpp", "code::main.cpp", kNoon - 3 * 3600000, kNoon - 2 * 3600000);
    // From two hours to 90 minutes before noon: 30 minutes under the key term::shell, which no
    // rule covers.
    store().insert_span(day_, "term", "shell", "term::shell", kNoon - 2 * 3600000, kNoon - 90 * 60000);
    store().learn_rule("code::main.cpp", "a", kNoon);
  }
  // Builds the command arguments with day_ and the two candidates a and b; `extra` is pasted in
  // before the closing brace, so it must begin with a comma.
  std::string args(const char* extra = "") {
    return R"({"day":")" + day_ + R"(","candidates":[{"id":"a"},{"id":"b"}])" + extra + "}";
  }
  std::string day_;
  // Constructed with the fixture, so every test starts with an empty capture and the sink is reset
  // when the fixture is destroyed.
  LogCapture log_;
};

TEST_F(DraftCommandsTest, PendingActivityLogsTheMinimumAsPassed) {
  struct Case {
    const char* extra;
    const char* min;
  };
  // The minimum is logged in an optional-like form: None when the field is absent or null, and
  // Some(n) otherwise, with a negative value logged as given rather than clamped.
  const Case cases[] = {
      {"", "None"},
      {R"(,"minGroupMinutes":null)", "None"},
      {R"(,"minGroupMinutes":20)", "Some(20)"},
      {R"(,"minGroupMinutes":-5)", "Some(-5)"},
  };
  for (const auto& c : cases) {
    // Only the growth since `before` is checked, because the capture keeps the lines of earlier
    // iterations.
    const auto before = log_.lines().size();
    const auto reply = ordered_json::parse(ok_text("pending_activity", args(c.extra)));
    ASSERT_TRUE(reply.is_array());
    const auto lines = log_.lines();
    ASSERT_EQ(lines.size(), before + 1) << c.extra;
    // The novel count in the log line must equal the number of groups returned in the reply.
    EXPECT_EQ(lines.back(), "INFO app_lib::commands pending_activity day=" + day_ +
                                " candidates=2 min=" + c.min + " novel=" + std::to_string(reply.size()))
        << c.extra;
  }
}

TEST_F(DraftCommandsTest, PendingActivityAnswersGroupsThatNeedADecision) {
  // With a one-minute minimum only the 30 uncovered shell minutes come back; the editor hour is
  // left out because the rule already assigns it to a.
  const auto reply = ordered_json::parse(ok_text("pending_activity", args(R"(,"minGroupMinutes":1)")));
  ASSERT_EQ(reply.size(), 1u) << reply.dump();
  EXPECT_EQ(reply[0]["key"], "term::shell");
  EXPECT_EQ(reply[0]["minutes"], 30);
}

TEST_F(DraftCommandsTest, GenerateDraftsLogsBeforeAndAfter) {
  // Of the three assignments only k2 counts as unmatched: a is a candidate and "unassigned" is not
  // counted, but c is not a candidate.
  const auto reply = ordered_json::parse(ok_text(
      "generate_drafts", args(R"(,"assignments":[["k1","a",0.9],["k2","c",0.9],["k3","unassigned",0.9]])")));
  ASSERT_TRUE(reply.is_object());
  const auto lines = log_.lines();
  // One line is logged before the work and one after it, and the second is built from the reply's
  // own fields.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "INFO app_lib::commands generate_drafts day=" + day_ +
                          " candidates=2 assignments=3 unmatchedIds=1");
  EXPECT_EQ(lines[1], "INFO app_lib::commands generate_drafts day=" + day_ +
                          " -> drafts=" + std::to_string(reply["drafts"].size()) +
                          " removed=" + std::to_string(reply["removed"].size()) +
                          " aiUsed=" + (reply["aiUsed"].get<bool>() ? "true" : "false"));
}

TEST_F(DraftCommandsTest, UnmatchedCountTable) {
  struct Case {
    const char* candidates;
    const char* assignments;
    int unmatched;
  };
  // Each row is traced through the same count. Row 2: "x" and "Unassigned" count but "unassigned"
  // does not, so the match is case-sensitive (2). Row 3: the same unknown id counts once per
  // assignment (2). Row 4: an empty id matches the empty candidate and "a" matches, while "A" does
  // not (1).
  const Case cases[] = {
      {"[]", "[]", 0},
      {"[]", R"([["k1","x",1],["k2","unassigned",1],["k3","Unassigned",1]])", 2},
      {R"([{"id":"a"}])", R"([["k1","c",1],["k2","c",1]])", 2},
      {R"([{"id":"a"},{"id":""}])", R"([["k1","",1],["k2","a",1],["k3","A",1]])", 1},
  };
  for (const auto& c : cases) {
    const auto before = log_.lines().size();
    ok_text("generate_drafts", std::string(R"({"day":"2000-01-01","candidates":)") + c.candidates +
                                   R"(,"assignments":)" + c.assignments + "}");
    const auto lines = log_.lines();
    ASSERT_GE(lines.size(), before + 1);
    // lines[before] is the first line that this call logged, the one logged before the work.
    EXPECT_TRUE(lines[before].ends_with(" unmatchedIds=" + std::to_string(c.unmatched))) << lines[before];
  }
}

TEST_F(DraftCommandsTest, GenerateDraftsAnswersADraftResult) {
  // A pushed draft of the day that is not produced again is reported removed.
  Draft pushed;
  pushed.id = "old";
  pushed.day = day_;
  pushed.candidate_id = "b";
  pushed.start_ts = kNoon - 3600000;
  pushed.duration_min = 10;
  pushed.source = "rule";
  pushed.status = kStatusPushed;
  // The day now holds a draft for b whose status is pushed, which the regeneration below does not
  // produce again.
  store().replace_pending_drafts(day_, {pushed});

  const auto reply =
      ordered_json::parse(ok_text("generate_drafts", args(R"(,"assignments":[],"splitBlocks":null)")));
  std::vector<std::string> keys;
  for (const auto& [key, value] : reply.items()) keys.push_back(key);
  // ordered_json keeps the keys in the order the reply wrote them, so this also fixes the field
  // order of the reply.
  EXPECT_EQ(keys, (std::vector<std::string>{"drafts", "removed", "aiUsed", "aiError"}));
  ASSERT_EQ(reply["drafts"].size(), 1u) << reply.dump();
  // The only new draft comes from the rule that maps the editor hour to a.
  EXPECT_EQ(reply["drafts"][0]["candidateId"], "a");
  EXPECT_EQ(reply["removed"], ordered_json::array({"old"}));
  EXPECT_EQ(reply["aiError"], nullptr);
  // The new drafts were stored as the day's pending drafts.
  EXPECT_EQ(ordered_json::parse(ok_text("get_drafts", R"({"day":")" + day_ + R"("})")).size(), 1u);
}

TEST_F(DraftCommandsTest, SplitBlocksNullBehavesAsFalse) {
  const auto absent = ok_text("generate_drafts", args(R"(,"assignments":[])"));
  const auto null = ok_text("generate_drafts", args(R"(,"assignments":[],"splitBlocks":null)"));
  const auto explicit_false = ok_text("generate_drafts", args(R"(,"assignments":[],"splitBlocks":false)"));
  // The reply texts are compared byte for byte, so an absent, a null or a false splitBlocks must
  // give identical output.
  EXPECT_EQ(null, absent);
  EXPECT_EQ(explicit_false, absent);
}

TEST_F(DraftCommandsTest, RejectedCallLogsAndStoresNothing) {
  // A fractional minimum and, below, a minimum given as a string are both rejected before anything
  // is logged or stored.
  auto reply = call("generate_drafts", args(R"(,"assignments":[],"minGroupMinutes":15.5)"));
  EXPECT_FALSE(reply.ok);
  reply = call("pending_activity", args(R"(,"minGroupMinutes":"15")"));
  EXPECT_FALSE(reply.ok);
  EXPECT_TRUE(log_.lines().empty());
  EXPECT_TRUE(store().active_drafts_for_day(day_).empty());
}

TEST_F(DraftCommandsTest, FullQueueRejectsAtOnceAndEveryCallIsAnsweredOnce) {
  // The test relies on this pool having a single worker and room for one waiting task, so one
  // blocked task plus one queued call fills it.
  state_.pool = std::make_shared<TaskPool>(1, 1);
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  std::promise<void> started;
  // The blocker signals that it has started and then holds the only worker until `gate` is
  // released.
  ASSERT_TRUE(state_.pool->submit([gate, &started] {
    started.set_value();
    gate.wait();
  }));
  started.get_future().wait();  // the only worker is busy and the queue is empty

  std::mutex mutex;
  std::vector<std::pair<int, bool>> replies;
  // Each callback tags its reply with the number of the call, so the order of the answers and any
  // second answer would show up in `replies`.
  auto record = [&](int which) {
    return [&, which](JsonReply reply) {
      std::lock_guard lock(mutex);
      replies.emplace_back(which, reply.ok);
    };
  };
  const std::string gen_args = args(R"(,"assignments":[])");
  // The queue holds the first; the second finds it full and is answered inside the call.
  dispatch_command("generate_drafts", gen_args, state_, record(1));
  dispatch_command("pending_activity", args(), state_, record(2));
  {
    std::lock_guard lock(mutex);
    // Call 2 has already been answered with a failure, synchronously inside dispatch_command,
    // while call 1 still waits in the queue.
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0], std::make_pair(2, false));
  }
  release.set_value();
  state_.pool.reset();  // drains the queue
  std::lock_guard lock(mutex);
  // Exactly two replies means each call was answered once; the queued call 1 succeeds once the
  // worker is free.
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[1], std::make_pair(1, true));
}

// --- open_external --------------------------------------------------------------------------

class OpenExternalTest : public CommandsTest {
 protected:
  void SetUp() override {
    CommandsTest::SetUp();
    record_ = dir_.path() / "opened.txt";
    const auto bin = dir_.path() / "bin";
    std::filesystem::create_directories(bin);
    const auto script = bin / "xdg-open";
    // The fake opener appends one line per run holding its argument count and its first argument,
    // separated by a bar.
    std::ofstream(script) << "#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$1\" >> '" << record_.string() << "'\n";
    // The script needs the execute bit for the command to be able to start it.
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    const char* old_path = std::getenv("PATH");
    // The fake's directory comes first in PATH, so it is found before any real xdg-open.
    path_ = std::make_unique<testing::ScopedEnv>("PATH",
                                                 (bin.string() + ":" + (old_path ? old_path : "")).c_str());
  }

  // The lines the fake opener wrote once `count` of them are there (or after 10 s).
  std::vector<std::string> opened(std::size_t count) {
    std::vector<std::string> lines;
    // Up to 1000 rounds of 10 ms; the whole file is re-read each round because the openers append
    // to it from other processes.
    for (int i = 0; i < 1000; ++i) {
      lines.clear();
      std::ifstream in(record_);
      for (std::string line; std::getline(in, line);) lines.push_back(line);
      if (lines.size() >= count) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return lines;
  }

  std::filesystem::path record_;
  std::unique_ptr<testing::ScopedEnv> path_;
};

// Counts processes under /proc whose PPid is this process and whose State line contains Z; it
// returns 0 when /proc cannot be opened. Entries that are not processes have no status file and
// are skipped.
int zombie_children() {
  int zombies = 0;
  const std::string me = std::to_string(::getpid());
  std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), ::closedir);
  if (!proc) return 0;
  while (dirent* entry = ::readdir(proc.get())) {
    std::ifstream status(std::string("/proc/") + entry->d_name + "/status");
    std::string line, state, ppid;
    while (std::getline(status, line)) {
      if (line.starts_with("State:")) state = line;
      if (line.starts_with("PPid:")) ppid = line.substr(5);
    }
    // The PPid value follows a tab, so leading blanks are trimmed before it is compared with the
    // pid.
    ppid.erase(0, ppid.find_first_not_of(" \t"));
    if (ppid == me && state.find('Z') != std::string::npos) ++zombies;
  }
  return zombies;
}

TEST_F(OpenExternalTest, StartsTheOpenerWithTheUrlAsItsOneArgument) {
  for (const char* ignored : {"mailto:someone@example.com", "HTTPS://upper.example", "http://127.0.0.1:3030",
                              "file:///etc/passwd", "-https://x"}) {
    // Each of these still answers null, but the record below must hold only the two URLs that
    // follow.
    EXPECT_EQ(ok_text("open_external", ordered_json{{"url", ignored}}.dump()), "null") << ignored;
  }
  // The spaces, quotes and command substitution must reach the opener unchanged as one argument,
  // and the touch must never run.
  const std::string tricky = "https://app.example/a b;$(touch " + (dir_.path() / "pwned").string() + ")'\"";
  EXPECT_EQ(ok_text("open_external", ordered_json{{"url", tricky}}.dump()), "null");
  EXPECT_EQ(ok_text("open_external", R"({"url":"http://localhost:3030/x"})"), "null");

  auto lines = opened(2);
  // The openers run as separate processes and can write in either order.
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{"1|http://localhost:3030/x", "1|" + tricky}));
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "pwned"));
  // The wait gives the exited openers time to be reaped before zombies are counted.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(zombie_children(), 0);
}

TEST_F(OpenExternalTest, MissingOpenerIsIgnored) {
  // PATH now names only an empty directory, so no opener can be found, and the command still
  // answers null.
  path_ = std::make_unique<testing::ScopedEnv>("PATH", (dir_.path() / "empty").c_str());
  EXPECT_EQ(ok_text("open_external", R"({"url":"https://app.example/"})"), "null");
}

}  // namespace
}  // namespace quorvex
