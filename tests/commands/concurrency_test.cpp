// Many asynchronous draft calls interleaved with synchronous feedback and marking calls, and with
// a writer standing in for the sampling thread, all on one store.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "commands_fixture.h"
#include "common/day_key.h"

namespace quorvex {
namespace {

using testing::CommandsTest;
using testing::kNoon;

// Four threads each dispatch 60 commands, cycling through five kinds, while a writer thread keeps
// inserting spans. The test expects exactly 240 replies, none of them failed.
TEST_F(CommandsTest, InterleavedCallsAllFinishWithOneReplyEach) {
  const std::string day = day_key(kNoon);
  for (int i = 0; i < 20; ++i) {
    // Twenty spans of nine minutes each, ten minutes apart, start four hours before noon and are
    // spread over four app keys. The rule on app0 gives generation a rule-based draft.
    const Timestamp start = kNoon - 4 * 3600000 + i * 600000;
    store().insert_span(day, "app" + std::to_string(i % 4), "t", "app" + std::to_string(i % 4), start,
                        start + 540000);
  }
  store().learn_rule("app0", "a", kNoon);

  constexpr int kThreads = 4;
  constexpr int kCallsPerThread = 60;
  std::mutex mutex;
  std::condition_variable done;
  int replies = 0;
  int failures = 0;
  std::vector<std::string> failure_texts;
  // The label argument is ignored. Each callback counts its reply and collects any failure text
  // under the mutex, then wakes the waiting thread.
  auto reply_for = [&](std::string) {
    return [&](JsonReply reply) {
      std::lock_guard lock(mutex);
      ++replies;
      if (!reply.ok) {
        ++failures;
        failure_texts.push_back(reply.json);
      }
      done.notify_all();
    };
  };

  const std::string candidates = R"("candidates":[{"id":"a"},{"id":"b"}])";
  const std::string day_arg = R"("day":")" + day + R"(")";
  std::atomic<bool> stop_writer{false};
  // The writer inserts back-to-back one-minute "live" spans until stopped, racing the commands on
  // the same store.
  std::thread writer([&] {
    Timestamp t = kNoon;
    while (!stop_writer.load()) {
      store().insert_span(day, "live", "t", "live", t, t + 60000);
      t += 60000;
    }
  });

  std::vector<std::thread> callers;
  for (int t = 0; t < kThreads; ++t) {
    callers.emplace_back([&, t] {
      for (int i = 0; i < kCallsPerThread; ++i) {
        // Offsetting by t means the threads issue different commands at the same moment.
        switch ((i + t) % 5) {
          case 0:
            dispatch_command("generate_drafts",
                             "{" + day_arg + "," + candidates +
                                 R"(,"assignments":[["app1","b",0.9]],"minGroupMinutes":5})",
                             state_, reply_for("generate"));
            break;
          case 1:
            dispatch_command("pending_activity", "{" + day_arg + "," + candidates + "}", state_,
                             reply_for("pending"));
            break;
          case 2: {
            // Feedback on whatever draft exists now.
            const auto drafts = store().active_drafts_for_day(day);
            // When no draft exists, feedback targets "none"; draft_feedback answers ok for an
            // unknown id, so this is not counted as a failure.
            const std::string id = drafts.empty() ? "none" : drafts.front().id;
            dispatch_command("draft_feedback", R"({"id":")" + id + R"(","status":"draft"})", state_,
                             reply_for("feedback"));
            break;
          }
          case 3: {
            // ids still holds only "[" (size 1) for the first id, so no comma precedes it.
            std::string ids = "[";
            for (const auto& d : store().active_drafts_for_day(day))
              ids += (ids.size() > 1 ? ",\"" : "\"") + d.id + "\"";
            dispatch_command("mark_drafts_pushed", R"({"ids":)" + ids + "]}", state_, reply_for("mark"));
            break;
          }
          default:
            dispatch_command("get_drafts", "{" + day_arg + "}", state_, reply_for("get"));
            break;
        }
      }
    });
  }
  // Joining the callers only means every dispatch was issued; replies can still be arriving, hence
  // the condition wait below.
  for (auto& c : callers) c.join();

  std::unique_lock lock(mutex);
  // The predicate handles spurious wakeups and replies that were counted before the wait began.
  const bool all =
      done.wait_for(lock, std::chrono::seconds(60), [&] { return replies == kThreads * kCallsPerThread; });
  // The writer is stopped and joined with the lock released, then the lock is taken again to read
  // the counters.
  stop_writer = true;
  lock.unlock();
  writer.join();
  lock.lock();
  EXPECT_TRUE(all) << replies << " replies";
  EXPECT_EQ(failures, 0) << (failure_texts.empty() ? "" : failure_texts.front());

  // The store is still usable and consistent enough to answer.
  lock.unlock();
  EXPECT_EQ(call("get_drafts", "{" + day_arg + "}").ok, true);
  // No reply arrives late, twice.
  state_.pool.reset();
  EXPECT_EQ(replies, kThreads * kCallsPerThread);
}

}  // namespace
}  // namespace quorvex
