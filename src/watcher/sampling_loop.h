// The sampling loop: every 5 s it reads the clock, the idle time and the focused window, keeps the
// current span and the open presence interval, and stores each when it closes (only when it
// lasted at least 60000 ms, under the day key of its start).
//
// Thread contract: one sampling thread owns the `Sampler` (the open records) and is the only
// caller of its methods and of run_watcher. It reaches the database only through the Store's own
// locked operations and the Watcher only through its atomic fields; other threads touch neither
// the Sampler nor the probes. `WatcherThread::request_stop` may be called from any one thread
// (the shell's Quit handler or its signal-handling thread; never from a signal handler itself).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/clock.h"
#include "common/thread_annotations.h"
#include "store/store.h"
#include "watcher/probes.h"
#include "watcher/watcher_state.h"

namespace quorvex {

inline constexpr std::int64_t kSampleIntervalMs = 5000;
inline constexpr std::int64_t kMaxPassGapMs = 60000;   // a longer gap closes the open records
inline constexpr std::int64_t kMinStoredMs = 60000;    // shorter spans and presence are dropped
inline constexpr std::int64_t kAwayIdleSeconds = 180;  // this much idle closes the open records

struct CurrentSpan {
  std::string app;    // trimmed class, letter case kept, as when the span opened
  std::string title;  // cleaned title, as when the span opened
  std::string signal_key;
  Timestamp start_ts = 0;
  Timestamp end_ts = 0;
};

struct OpenPresence {
  Timestamp start_ts = 0;
  Timestamp end_ts = 0;
};

// Stores `span` when it lasted at least 60000 ms; no span is open afterwards.
void flush_span(Store& store, std::optional<CurrentSpan>& span);

// The loop's state between passes. Not thread-safe: the sampling thread's alone.
class Sampler {
 public:
  Sampler(Store& store, Watcher& watcher, IdleProbe& idle, WindowProbe& window)
      : store_(store), watcher_(watcher), idle_(idle), window_(window) {}

  // One pass at pass time `now` (everything after the sleep).
  void pass(Timestamp now);
  // flush_span, close the presence interval, and zero the Watcher's presence fields.
  void reset();

  const std::optional<CurrentSpan>& span() const { return span_; }
  const std::optional<OpenPresence>& presence() const { return presence_; }

 private:
  void close_presence();
  void end_pass(Timestamp now) { previous_pass_ts_ = now; }

  Store& store_;
  Watcher& watcher_;
  IdleProbe& idle_;
  WindowProbe& window_;
  std::optional<CurrentSpan> span_;
  std::optional<OpenPresence> presence_;
  Timestamp previous_pass_ts_ = 0;
};

// A Sleeper whose sleeps a stop request ends at once, and every later one too.
class StoppableSleeper : public Sleeper {
 public:
  virtual void request_stop() = 0;
  virtual bool stop_requested() = 0;
};

class SystemSleeper final : public StoppableSleeper {
 public:
  void sleep_ms(std::int64_t ms) override;
  void request_stop() override;
  bool stop_requested() override;

 private:
  Mutex mutex_;
  std::condition_variable_any woken_;
  bool stop_ GUARDED_BY(mutex_) = false;
};

// Sleep 5 s, take the pass time, run a pass; until a stop is requested, then a final reset, so
// that what was open is stored as a reset would store it. The first pass runs 5 s after the start.
void run_watcher(Store& store, Watcher& watcher, Clock& clock, StoppableSleeper& sleeper, IdleProbe& idle,
                 WindowProbe& window);

struct WatcherDeps {
  std::shared_ptr<Clock> clock;
  std::shared_ptr<StoppableSleeper> sleeper;
  std::shared_ptr<IdleProbe> idle;
  std::shared_ptr<WindowProbe> window;
};
// The system clock, a SystemSleeper and the real probes.
WatcherDeps system_watcher_deps();

// The body of the sampling thread: run_watcher with these; returns only after a stop request.
void watcher_thread_main(const std::shared_ptr<Store>& store, const std::shared_ptr<Watcher>& watcher,
                         const WatcherDeps& deps);

// The sampling thread. Started once by the setup step; the shell calls request_stop() on Quit and
// on SIGTERM/SIGINT before the process exits.
class WatcherThread {
 public:
  static std::unique_ptr<WatcherThread> start(std::shared_ptr<Store> store, std::shared_ptr<Watcher> watcher,
                                              WatcherDeps deps = system_watcher_deps());
  ~WatcherThread();  // request_stop() with the default wait, when not stopped yet
  WatcherThread(const WatcherThread&) = delete;
  WatcherThread& operator=(const WatcherThread&) = delete;

  // Asks the loop to end: a sleeping loop resets at once (the open span and presence interval
  // are stored when they reach 60000 ms) and the thread ends. Waits at most `wait`. True when the
  // thread ended in time (joined). False when a pass was still busy in a probe (a KWin query can
  // take 5 s): the thread is detached, finishes its pass, resets and ends on its own, but a
  // process that exits first loses the open records. Later calls answer the first one's outcome.
  bool request_stop(std::chrono::milliseconds wait = std::chrono::milliseconds(2000));

 private:
  struct Shared;
  explicit WatcherThread(std::shared_ptr<Shared> shared);
  std::shared_ptr<Shared> shared_;
  std::optional<bool> stopped_;
};

}  // namespace quorvex
