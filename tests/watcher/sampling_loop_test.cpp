#include "watcher/sampling_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "store/printers.h"
#include "test_util.h"

namespace quorvex {
namespace {

using quorvex::testing::ScopedEnv;
using quorvex::testing::TempDir;

constexpr Timestamp T0 = 1710000000000;  // 2024-03-09 16:00:00 UTC
constexpr const char* kDay = "2024-03-09";

class FakeIdle final : public IdleProbe {
 public:
  std::chrono::milliseconds idle_time() override { return std::chrono::milliseconds(ms.load()); }
  std::atomic<std::int64_t> ms{0};
};

class FakeWindow final : public WindowProbe {
 public:
  std::optional<FocusedWindow> focused_window() override {
    std::lock_guard lock(mutex);
    ++calls;
    return window;
  }
  void set(std::optional<FocusedWindow> w) {
    std::lock_guard lock(mutex);
    window = std::move(w);
  }
  std::mutex mutex;
  std::optional<FocusedWindow> window;
  int calls = 0;
};

FocusedWindow win(std::string title, std::string app_class) {
  return FocusedWindow{std::move(title), std::move(app_class)};
}

class SamplerTest : public ::testing::Test {
 protected:
  SamplerTest() : store_(open_store(dir_.str()).value()) { watcher_.tracking_enabled = true; }

  // One pass at `t` seeing `w` with `idle_ms` of idle time.
  void pass(Timestamp t, std::optional<FocusedWindow> w, std::int64_t idle_ms = 0) {
    window_.set(std::move(w));
    idle_.ms = idle_ms;
    sampler_.pass(t);
  }
  std::vector<Span> spans(const char* day = kDay) { return store_->spans_for_day(day); }
  std::vector<PresenceInterval> presence(const char* day = kDay) { return store_->presence_for_day(day); }
  std::pair<Timestamp, Timestamp> mirrored() const {
    return {watcher_.presence_start_ts.load(), watcher_.presence_end_ts.load()};
  }

  ScopedEnv tz_{"TZ", "UTC0"};
  TempDir dir_;
  std::shared_ptr<Store> store_;
  Watcher watcher_;
  FakeIdle idle_;
  FakeWindow window_;
  Sampler sampler_{*store_, watcher_, idle_, window_};
};

TEST_F(SamplerTest, GapOverSixtySecondsClosesRecordsAtTheirLastExtension) {
  struct Row {
    std::int64_t gap;
    std::vector<Span> spans;
    std::vector<PresenceInterval> presence;
  };
  const Row rows[] = {
      {60000, {{"Editor", "Doc", "editor::doc", T0, T0 + 120000}}, {{T0, T0 + 120000}}},
      {60001, {{"Editor", "Doc", "editor::doc", T0, T0 + 60000}}, {{T0, T0 + 60000}}},
  };
  for (const auto& row : rows) {
    TempDir dir;
    auto store = open_store(dir.str()).value();
    Sampler sampler(*store, watcher_, idle_, window_);
    window_.set(win("Doc", "Editor"));
    sampler.pass(T0);
    sampler.pass(T0 + 60000);
    const Timestamp late = T0 + 60000 + row.gap;
    sampler.pass(late);
    // The gap leaves the mirror alone until the pass ends; the new interval starts at the late pass.
    EXPECT_EQ(sampler.presence()->start_ts, row.gap > 60000 ? late : T0) << "gap " << row.gap;
    sampler.reset();
    EXPECT_EQ(store->spans_for_day(kDay), row.spans) << "gap " << row.gap;
    EXPECT_EQ(store->presence_for_day(kDay), row.presence) << "gap " << row.gap;
  }
}

TEST_F(SamplerTest, RecordsShorterThanSixtySecondsAreDropped) {
  struct Row {
    std::int64_t length;
    std::size_t stored;
  };
  for (const Row row : {Row{60000, 1}, Row{59999, 0}}) {
    TempDir dir;
    auto store = open_store(dir.str()).value();
    Sampler sampler(*store, watcher_, idle_, window_);
    window_.set(win("Doc", "Editor"));
    sampler.pass(T0);
    sampler.pass(T0 + row.length);
    sampler.reset();
    EXPECT_EQ(store->spans_for_day(kDay).size(), row.stored) << "length " << row.length;
    EXPECT_EQ(store->presence_for_day(kDay).size(), row.stored) << "length " << row.length;
  }
}

TEST_F(SamplerTest, IdleTimeInWholeSecondsAndTheAwayThreshold) {
  struct Row {
    std::int64_t idle_ms;
    std::optional<Timestamp> presence_start;  // nothing: the pass reset
  };
  const Row rows[] = {
      {0, T0},
      {999, T0},
      {179900, T0 - 179000},
      {179999, T0 - 179000},
      {180000, std::nullopt},
      {500000, std::nullopt},
  };
  for (const auto& row : rows) {
    Sampler sampler(*store_, watcher_, idle_, window_);
    window_.set(win("Doc", "Editor"));
    idle_.ms = row.idle_ms;
    sampler.pass(T0);
    ASSERT_EQ(sampler.presence().has_value(), row.presence_start.has_value()) << "idle " << row.idle_ms;
    if (row.presence_start) {
      EXPECT_EQ(sampler.presence()->start_ts, *row.presence_start) << "idle " << row.idle_ms;
      EXPECT_EQ(sampler.span()->start_ts, T0) << "the span opens at the pass time";
    } else {
      EXPECT_FALSE(sampler.span().has_value());
    }
  }
}

TEST_F(SamplerTest, LongIdleStoresWhatWasOpenAndClearsTheMirror) {
  pass(T0, win("Doc", "Editor"));
  pass(T0 + 60000, win("Doc", "Editor"));
  pass(T0 + 65000, win("Doc", "Editor"), 20000);  // active end before the last one: no growth
  EXPECT_EQ(sampler_.span()->end_ts, T0 + 60000);
  EXPECT_EQ(mirrored(), std::make_pair(T0, T0 + 60000));
  pass(T0 + 70000, win("Doc", "Editor"), 180000);
  EXPECT_EQ(spans(), (std::vector<Span>{{"Editor", "Doc", "editor::doc", T0, T0 + 60000}}));
  EXPECT_EQ(presence(), (std::vector<PresenceInterval>{{T0, T0 + 60000}}));
  EXPECT_EQ(mirrored(), std::make_pair(Timestamp{0}, Timestamp{0}));
  EXPECT_EQ(watcher_.last_sample_ts.load(), T0 + 70000);
}

TEST_F(SamplerTest, LockScreenClassesCountAsAway) {
  struct Row {
    const char* app_class;
    bool away;
  };
  const Row rows[] = {
      {"ScreenSaverEngine", true},
      {"  loginwindow\t", true},
      {"LOGINWINDOW", true},
      {"\xE2\x80\x83screensaverengine\n", true},  // em space trims like any whitespace
      {"login window", false},
      {"screensaverengine2", false},
  };
  for (const auto& row : rows) {
    TempDir dir;
    auto store = open_store(dir.str()).value();
    Sampler sampler(*store, watcher_, idle_, window_);
    window_.set(win("Doc", "Editor"));
    sampler.pass(T0);
    sampler.pass(T0 + 60000);
    window_.set(win("Locked", row.app_class));
    sampler.pass(T0 + 65000);
    EXPECT_EQ(store->spans_for_day(kDay).size(), 1u) << row.app_class;
    EXPECT_EQ(store->presence_for_day(kDay).size(), row.away ? 1u : 0u) << row.app_class;
    EXPECT_EQ(sampler.presence().has_value(), !row.away) << row.app_class;
    EXPECT_EQ(watcher_.presence_start_ts.load(), row.away ? 0 : T0) << row.app_class;
  }
}

TEST_F(SamplerTest, EmptyClassClosesTheSpanButKeepsPresenceAndTheMirror) {
  pass(T0, win("Doc", "Editor"));
  pass(T0 + 60000, win("Doc", "Editor"));
  pass(T0 + 65000, win("Doc", " \t "));
  EXPECT_EQ(spans(), (std::vector<Span>{{"Editor", "Doc", "editor::doc", T0, T0 + 60000}}));
  EXPECT_FALSE(sampler_.span().has_value());
  EXPECT_EQ(sampler_.presence()->end_ts, T0 + 65000);
  EXPECT_EQ(mirrored(), std::make_pair(T0, T0 + 60000));  // as the earlier pass wrote it
}

TEST_F(SamplerTest, NoWindowClosesTheSpanAndExtendsPresence) {
  pass(T0, win("Doc", "Editor"));
  pass(T0 + 60000, win("Doc", "Editor"));
  pass(T0 + 65000, std::nullopt);
  EXPECT_EQ(spans().size(), 1u);
  EXPECT_EQ(mirrored(), std::make_pair(T0, T0 + 65000));
}

TEST_F(SamplerTest, SignalKeysAndTitles) {
  pass(T0, win("(3)", " Mail "));  // the cleaned title is empty
  ASSERT_TRUE(sampler_.span().has_value());
  EXPECT_EQ(sampler_.span()->signal_key, "mail");
  EXPECT_EQ(sampler_.span()->app, "Mail");
  EXPECT_FALSE(watcher_.titles_visible.load());

  pass(T0 + 5000, win("Ünïcode ΟΔΟΣ — Mail", "Mail"));
  EXPECT_EQ(sampler_.span()->signal_key, "mail::ünïcode οδος");
  EXPECT_EQ(sampler_.span()->title, "Ünïcode ΟΔΟΣ");
  EXPECT_TRUE(watcher_.titles_visible.load());

  // A change of letter case only keeps the span and its first title.
  pass(T0 + 10000, win("ÜNÏCODE οδος — Mail", "Mail"));
  EXPECT_EQ(sampler_.span()->start_ts, T0 + 5000);
  EXPECT_EQ(sampler_.span()->end_ts, T0 + 10000);
  EXPECT_EQ(sampler_.span()->title, "Ünïcode ΟΔΟΣ");

  // Staying without a title keeps titles_visible set.
  pass(T0 + 15000, win("", "Mail"));
  EXPECT_TRUE(watcher_.titles_visible.load());
}

TEST_F(SamplerTest, TrimmedClassNamesTheSpanAndCutsTheTitleSuffix) {
  pass(T0, win("Doc - Editor", "\tEditor  "));
  ASSERT_TRUE(sampler_.span().has_value());
  EXPECT_EQ(sampler_.span()->app, "Editor");
  EXPECT_EQ(sampler_.span()->title, "Doc");
  EXPECT_EQ(sampler_.span()->signal_key, "editor::doc");
}

TEST_F(SamplerTest, LocalDayChangeSplitsOnlyPresence) {
  ScopedEnv tz("TZ", "EST5");
  const Timestamp midnight = 1710046800000;  // 2024-03-10 00:00 at UTC-5
  const Timestamp first = midnight - 70000;
  for (Timestamp t = first; t < midnight + 65000; t += 5000) pass(t, win("Doc", "Editor"));
  const Timestamp last = midnight + 60000;
  EXPECT_EQ(presence("2024-03-09"), (std::vector<PresenceInterval>{{first, midnight - 5000}}));
  EXPECT_EQ(sampler_.presence()->start_ts, midnight);
  EXPECT_EQ(mirrored(), std::make_pair(midnight, last));
  sampler_.reset();
  EXPECT_EQ(spans("2024-03-09"), (std::vector<Span>{{"Editor", "Doc", "editor::doc", first, last}}));
  EXPECT_TRUE(spans("2024-03-10").empty());
  EXPECT_EQ(presence("2024-03-10"), (std::vector<PresenceInterval>{{midnight, last}}));
}

TEST_F(SamplerTest, IntervalOpenedAtADayChangeStartsAtThePassTimeEvenWhenIdle) {
  ScopedEnv tz("TZ", "EST5");
  const Timestamp midnight = 1710046800000;  // 2024-03-10 00:00 at UTC-5
  for (Timestamp t = midnight - 65000; t < midnight; t += 5000) pass(t, win("Doc", "Editor"));
  pass(midnight, win("Doc", "Editor"), 3000);
  // The old interval keeps its end from before this pass; the new one ignores the idle time.
  EXPECT_EQ(presence("2024-03-09"), (std::vector<PresenceInterval>{{midnight - 65000, midnight - 5000}}));
  EXPECT_EQ(sampler_.presence()->start_ts, midnight);
  EXPECT_EQ(sampler_.presence()->end_ts, midnight);
  // The span is not split and grows only to the active end.
  EXPECT_EQ(sampler_.span()->start_ts, midnight - 65000);
  EXPECT_EQ(sampler_.span()->end_ts, midnight - 3000);
}

TEST_F(SamplerTest, SwitchesOffOrPausedStoreWhatWasOpenAndKeepTheMirrorAtZero) {
  struct Row {
    bool enabled;
    bool paused;
  };
  for (const Row row : {Row{false, false}, Row{true, true}, Row{false, true}}) {
    TempDir dir;
    auto store = open_store(dir.str()).value();
    Sampler sampler(*store, watcher_, idle_, window_);
    watcher_.tracking_enabled = true;
    watcher_.paused = false;
    window_.set(win("Doc", "Editor"));
    sampler.pass(T0);
    sampler.pass(T0 + 60000);
    watcher_.tracking_enabled = row.enabled;
    watcher_.paused = row.paused;
    const int probes_before = window_.calls;
    for (Timestamp t = T0 + 65000; t <= T0 + 80000; t += 5000) {
      sampler.pass(t);
      EXPECT_EQ(watcher_.last_sample_ts.load(), t);
      EXPECT_EQ(mirrored(), std::make_pair(Timestamp{0}, Timestamp{0}));
    }
    EXPECT_EQ(window_.calls, probes_before) << "no probing while off or paused";
    EXPECT_EQ(store->spans_for_day(kDay).size(), 1u) << row.enabled << row.paused;
    EXPECT_EQ(store->presence_for_day(kDay).size(), 1u) << row.enabled << row.paused;
  }
}

TEST_F(SamplerTest, WithoutAnyWorkingProbeOnlyPresenceIsStored) {
  for (Timestamp t = T0; t <= T0 + 120000; t += 5000) pass(t, std::nullopt, 0);
  sampler_.reset();
  EXPECT_TRUE(spans().empty());
  EXPECT_EQ(presence(), (std::vector<PresenceInterval>{{T0, T0 + 120000}}));
}

// Advances a fake clock by each sleep; asks to stop after `passes` sleeps.
class CountingSleeper final : public StoppableSleeper, public Clock {
 public:
  CountingSleeper(Timestamp start, int passes) : now_(start), passes_left_(passes) {}
  void sleep_ms(std::int64_t ms) override {
    sleeps.push_back(ms);
    now_ += ms;
    if (passes_left_-- == 0) stop_ = true;
  }
  void request_stop() override { stop_ = true; }
  bool stop_requested() override { return stop_; }
  Timestamp now_ms() override { return now_; }
  std::vector<std::int64_t> sleeps;

 private:
  Timestamp now_;
  int passes_left_;
  bool stop_ = false;
};

TEST_F(SamplerTest, RunWatcherSleepsFiveSecondsBeforeEachPassAndResetsOnStop) {
  CountingSleeper sleeper(T0 - 5000, 13);
  window_.set(win("Doc", "Editor"));
  run_watcher(*store_, watcher_, sleeper, sleeper, idle_, window_);
  EXPECT_EQ(sleeper.sleeps, std::vector<std::int64_t>(14, 5000));
  EXPECT_EQ(window_.calls, 13);
  // 13 passes from T0 to T0 + 60000: stored by the final reset.
  EXPECT_EQ(spans(), (std::vector<Span>{{"Editor", "Doc", "editor::doc", T0, T0 + 60000}}));
  EXPECT_EQ(presence(), (std::vector<PresenceInterval>{{T0, T0 + 60000}}));
  EXPECT_EQ(mirrored(), std::make_pair(Timestamp{0}, Timestamp{0}));
}

// Runs `quick` passes without waiting, then sleeps until stopped.
class GateSleeper final : public StoppableSleeper, public Clock {
 public:
  GateSleeper(Timestamp start, int quick) : now_(start), quick_(quick) {}
  void sleep_ms(std::int64_t ms) override {
    std::unique_lock lock(mutex_);
    if (quick_-- > 0) {
      now_ += ms;
      return;
    }
    blocked_ = true;
    cv_.notify_all();
    cv_.wait(lock, [this] { return stop_; });
  }
  // Returns once the quick passes are over and the loop sleeps for real.
  void wait_blocked() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [this] { return blocked_; });
  }
  void request_stop() override {
    std::lock_guard lock(mutex_);
    stop_ = true;
    cv_.notify_all();
  }
  bool stop_requested() override {
    std::lock_guard lock(mutex_);
    return stop_;
  }
  Timestamp now_ms() override {
    std::lock_guard lock(mutex_);
    return now_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  Timestamp now_;
  int quick_;
  bool stop_ = false;
  bool blocked_ = false;
};

// A window probe that blocks its caller until released, like a KWin query that hangs.
class HangingWindow final : public WindowProbe {
 public:
  std::optional<FocusedWindow> focused_window() override {
    std::unique_lock lock(mutex_);
    if (++calls_ > hang_after_) {
      entered_ = true;
      cv_.notify_all();
      cv_.wait(lock, [this] { return released_; });
    }
    return FocusedWindow{"Doc", "Editor"};
  }
  void wait_entered() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [this] { return entered_; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    cv_.notify_all();
  }
  explicit HangingWindow(int hang_after) : hang_after_(hang_after) {}

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int calls_ = 0;
  const int hang_after_;
  bool entered_ = false;
  bool released_ = false;
};

// An idle probe that signals when the sampling thread lets go of it, which is after its final reset.
class ThreadEndSignal final : public IdleProbe {
 public:
  explicit ThreadEndSignal(std::promise<void> released) : released_(std::move(released)) {}
  ~ThreadEndSignal() override { released_.set_value(); }
  std::chrono::milliseconds idle_time() override { return std::chrono::milliseconds(0); }

 private:
  std::promise<void> released_;
};

class WatcherThreadTest : public ::testing::Test {
 protected:
  WatcherThreadTest() : store_(open_store(dir_.str()).value()) { watcher_->tracking_enabled = true; }
  ScopedEnv tz_{"TZ", "UTC0"};
  TempDir dir_;
  std::shared_ptr<Store> store_;
  std::shared_ptr<Watcher> watcher_ = std::make_shared<Watcher>();
};

TEST_F(WatcherThreadTest, StopStoresTheOpenSpanAndPresence) {
  auto sleeper = std::make_shared<GateSleeper>(T0 - 5000, 25);
  auto window = std::make_shared<FakeWindow>();
  window->set(win("Doc", "Editor"));
  auto thread =
      WatcherThread::start(store_, watcher_, {sleeper, sleeper, std::make_shared<FakeIdle>(), window});
  sleeper->wait_blocked();
  ASSERT_EQ(watcher_->presence_end_ts.load(), T0 + 120000);
  EXPECT_TRUE(store_->spans_for_day(kDay).empty()) << "nothing is stored while the span is open";

  EXPECT_TRUE(thread->request_stop());
  EXPECT_EQ(store_->spans_for_day(kDay),
            (std::vector<Span>{{"Editor", "Doc", "editor::doc", T0, T0 + 120000}}));
  EXPECT_EQ(store_->presence_for_day(kDay), (std::vector<PresenceInterval>{{T0, T0 + 120000}}));
  EXPECT_EQ(watcher_->presence_start_ts.load(), 0);
  EXPECT_TRUE(thread->request_stop()) << "a second stop answers the first";
}

TEST_F(WatcherThreadTest, StopWakesTheRealSleeper) {
  auto deps = system_watcher_deps();
  deps.window = std::make_shared<FakeWindow>();
  deps.idle = std::make_shared<FakeIdle>();
  auto thread = WatcherThread::start(store_, watcher_, deps);
  EXPECT_TRUE(thread->request_stop()) << "still sleeping after the wait";
  EXPECT_EQ(watcher_->last_sample_ts.load(), 0) << "no pass before the first 5 s";
}

TEST_F(WatcherThreadTest, StopDuringAHangingProbeGivesUpWaitingAndTheThreadStillFinishes) {
  auto sleeper = std::make_shared<GateSleeper>(T0 - 5000, 100);
  auto window = std::make_shared<HangingWindow>(13);  // passes T0 .. T0 + 60000, then hangs
  std::promise<void> released;
  std::future<void> thread_done = released.get_future();
  auto thread = WatcherThread::start(
      store_, watcher_, {sleeper, sleeper, std::make_shared<ThreadEndSignal>(std::move(released)), window});
  window->wait_entered();
  EXPECT_FALSE(thread->request_stop(std::chrono::milliseconds(0)));
  thread.reset();  // the handle goes; the detached thread keeps what it needs
  window->release();
  thread_done.wait();
  EXPECT_EQ(watcher_->presence_start_ts.load(), 0);
  EXPECT_EQ(store_->spans_for_day(kDay),
            (std::vector<Span>{{"Editor", "Doc", "editor::doc", T0, T0 + 65000}}));
  EXPECT_EQ(store_->presence_for_day(kDay), (std::vector<PresenceInterval>{{T0, T0 + 65000}}));
}

}  // namespace
}  // namespace quorvex
