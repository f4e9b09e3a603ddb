/*
 * Records which thread is the main one and moves work onto it through the default GLib main
 * context. `mark_main_thread` stores that thread's id in an atomic, which the checks compare
 * against. `post_to_main` queues a one-shot source that owns a heap copy of the function.
 * `call_on_main` builds on it to block until the function has run.
 */
#include "shell/main_thread.h"

#include <glib.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "common/glib_handle.h"
#include "common/thread_annotations.h"

namespace quorvex {
namespace {

// A default id matches no running thread, so before `mark_main_thread` every thread counts as off
// the main thread.
std::atomic<std::thread::id> g_main_id{};

gboolean run_posted(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  // Removing the source after one call makes each posted function run exactly once.
  return G_SOURCE_REMOVE;
}

// Runs when the source is destroyed, whether or not the callback ran, so the copy is freed either
// way.
void destroy_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void mark_main_thread() { g_main_id.store(std::this_thread::get_id()); }

bool on_main_thread() { return g_main_id.load() == std::this_thread::get_id(); }

void assert_main_thread(const char* where) {
  if (!on_main_thread()) {
    std::fprintf(stderr, "%s must run on the main thread\n", where);
    std::abort();
  }
}

void post_to_main(std::function<void()> fn) {
  // Always a queued source: g_main_context_invoke would run `fn` on the calling thread whenever
  // that thread can acquire the default context, as it can between two iterations of the loop.
  GSourcePtr source(g_idle_source_new());
  // Idle sources default to idle priority. This raises it to ordinary priority, so posted work
  // does not wait for the loop to go idle.
  g_source_set_priority(source.get(), G_PRIORITY_DEFAULT);
  g_source_set_callback(source.get(), &run_posted, new std::function<void()>(std::move(fn)), &destroy_posted);
  g_source_attach(source.get(), g_main_context_default());
}

void call_on_main(const std::function<void()>& fn) {
  // Running directly avoids waiting on a loop that this very thread would be blocking.
  if (on_main_thread()) {
    fn();
    return;
  }
  struct Wait {
    Mutex m;
    std::condition_variable_any cv;
    bool done GUARDED_BY(m) = false;
  };
  // Shared so the queued closure and the caller both keep the `Wait` alive. `fn` is captured by
  // reference, which holds only because the caller blocks until it ran.
  auto wait = std::make_shared<Wait>();
  post_to_main([&fn, wait] {
    fn();
    MutexLock lock(wait->m);
    wait->done = true;
    wait->cv.notify_one();
  });
  // The loop re-checks `done`, which covers spurious wakeups and a notify that comes before the
  // wait starts.
  MutexLock lock(wait->m);
  while (!wait->done) wait->cv.wait(wait->m);
}

}  // namespace quorvex
