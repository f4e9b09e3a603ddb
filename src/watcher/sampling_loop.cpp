#include "watcher/sampling_loop.h"

#include <algorithm>
#include <thread>
#include <utility>

#include "common/day_key.h"
#include "common/text.h"
#include "watcher/focused_window.h"
#include "watcher/title.h"

namespace quorvex {

void flush_span(Store& store, std::optional<CurrentSpan>& span) {
  if (span && span->end_ts - span->start_ts >= kMinStoredMs) {
    store.insert_span(day_key(span->start_ts), span->app, span->title, span->signal_key, span->start_ts,
                      span->end_ts);
  }
  span.reset();
}

void Sampler::close_presence() {
  if (presence_ && presence_->end_ts - presence_->start_ts >= kMinStoredMs) {
    store_.insert_presence(day_key(presence_->start_ts), presence_->start_ts, presence_->end_ts);
  }
  presence_.reset();
}

void Sampler::reset() {
  flush_span(store_, span_);
  close_presence();
  watcher_.presence_start_ts.store(0);
  watcher_.presence_end_ts.store(0);
}

void Sampler::pass(Timestamp now) {
  // A suspended machine or a stalled thread: nothing of the gap counts.
  if (previous_pass_ts_ > 0 && now - previous_pass_ts_ > kMaxPassGapMs) {
    flush_span(store_, span_);
    close_presence();
  }
  watcher_.last_sample_ts.store(now);

  if (!watcher_.tracking_enabled.load() || watcher_.paused.load()) {
    reset();
    return end_pass(now);
  }

  const std::int64_t idle_seconds = std::max<std::int64_t>(0, idle_.idle_time().count() / 1000);
  if (idle_seconds >= kAwayIdleSeconds) {
    reset();
    return end_pass(now);
  }
  const std::int64_t idle_ms = idle_seconds * 1000;

  const std::optional<FocusedWindow> window = window_.focused_window();
  if (window) {
    const std::string lock_class = to_lower(trim(window->app_class));
    if (lock_class == "screensaverengine" || lock_class == "loginwindow") {
      reset();
      return end_pass(now);
    }
  }

  const Timestamp active_end = now - idle_ms;
  if (!presence_) {
    presence_ = OpenPresence{active_end, active_end};
  } else if (day_key(presence_->start_ts) != day_key(now)) {
    close_presence();
    presence_ = OpenPresence{now, now};
  } else {
    presence_->end_ts = std::max(presence_->end_ts, active_end);
  }

  if (!window) {
    flush_span(store_, span_);
    watcher_.presence_start_ts.store(presence_->start_ts);
    watcher_.presence_end_ts.store(presence_->end_ts);
    return end_pass(now);
  }

  std::string app = trim(window->app_class);
  if (app.empty()) {
    flush_span(store_, span_);
    return end_pass(now);
  }

  std::string title = clean_title(window->title, app);
  std::string key = to_lower(app);
  if (!title.empty()) {
    watcher_.titles_visible.store(true);
    key += "::" + to_lower(title);
  }

  if (!span_ || span_->signal_key != key) {
    flush_span(store_, span_);
    span_ = CurrentSpan{std::move(app), std::move(title), std::move(key), now, now};
  } else {
    span_->end_ts = std::max(span_->end_ts, active_end);
  }

  watcher_.presence_start_ts.store(presence_->start_ts);
  watcher_.presence_end_ts.store(presence_->end_ts);
  end_pass(now);
}

void SystemSleeper::sleep_ms(std::int64_t ms) {
  MutexLock lock(mutex_);
  woken_.wait_for(mutex_, std::chrono::milliseconds(ms),
                  [this]() EXCLUSIVE_LOCKS_REQUIRED(mutex_) { return stop_; });
}

void SystemSleeper::request_stop() {
  {
    MutexLock lock(mutex_);
    stop_ = true;
  }
  woken_.notify_all();
}

bool SystemSleeper::stop_requested() {
  MutexLock lock(mutex_);
  return stop_;
}

void run_watcher(Store& store, Watcher& watcher, Clock& clock, StoppableSleeper& sleeper, IdleProbe& idle,
                 WindowProbe& window) {
  Sampler sampler(store, watcher, idle, window);
  while (!sleeper.stop_requested()) {
    sleeper.sleep_ms(kSampleIntervalMs);
    if (sleeper.stop_requested()) break;
    try {
      sampler.pass(clock.now_ms());
    } catch (...) {
      // Only allocation can throw here; the next pass tries again.
    }
  }
  try {
    sampler.reset();
  } catch (...) {
  }
}

WatcherDeps system_watcher_deps() {
  return WatcherDeps{std::make_shared<SystemClock>(), std::make_shared<SystemSleeper>(),
                     std::make_shared<SystemIdleProbe>(), std::make_shared<SystemWindowProbe>()};
}

void watcher_thread_main(const std::shared_ptr<Store>& store, const std::shared_ptr<Watcher>& watcher,
                         const WatcherDeps& deps) {
  run_watcher(*store, *watcher, *deps.clock, *deps.sleeper, *deps.idle, *deps.window);
}

// Owned jointly by the handle and the thread, so that a detached thread outlives the handle safely.
struct WatcherThread::Shared {
  std::shared_ptr<StoppableSleeper> sleeper;
  Mutex mutex;
  std::condition_variable_any ended_cv;
  bool ended GUARDED_BY(mutex) = false;
  std::thread thread;
};

WatcherThread::WatcherThread(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

std::unique_ptr<WatcherThread> WatcherThread::start(std::shared_ptr<Store> store,
                                                    std::shared_ptr<Watcher> watcher, WatcherDeps deps) {
  auto shared = std::make_shared<Shared>();
  shared->sleeper = deps.sleeper;
  shared->thread = std::thread([shared_state = shared, store = std::move(store), watcher = std::move(watcher),
                                deps = std::move(deps)] {
    watcher_thread_main(store, watcher, deps);
    {
      MutexLock lock(shared_state->mutex);
      shared_state->ended = true;
    }
    shared_state->ended_cv.notify_all();
  });
  return std::unique_ptr<WatcherThread>(new WatcherThread(std::move(shared)));
}

bool WatcherThread::request_stop(std::chrono::milliseconds wait) {
  if (stopped_) return *stopped_;
  shared_->sleeper->request_stop();
  bool ended = false;
  {
    MutexLock lock(shared_->mutex);
    ended = shared_->ended_cv.wait_for(
        shared_->mutex, wait, [this]() EXCLUSIVE_LOCKS_REQUIRED(shared_->mutex) { return shared_->ended; });
  }
  if (ended) {
    shared_->thread.join();
  } else {
    shared_->thread.detach();
  }
  stopped_ = ended;
  return ended;
}

WatcherThread::~WatcherThread() { request_stop(); }

}  // namespace quorvex
