// Main-thread affinity: GTK and WebKit objects are touched only on the thread that runs the
// shell's event loop. Other threads reach it through `post_to_main` / `call_on_main`.
#pragma once

#include <functional>

namespace quorvex {

// Marks the calling thread as the main thread; call once, before the event loop runs.
void mark_main_thread();
bool on_main_thread();

// Aborts when called off the main thread.
#define QUORVEX_ASSERT_MAIN_THREAD() ::quorvex::assert_main_thread(__func__)
void assert_main_thread(const char* where);

// Queues `fn` on the default main context. Any thread; `fn` runs once, on the main thread, or is
// destroyed unrun when the loop never runs again.
void post_to_main(std::function<void()> fn);

// Runs `fn` on the main thread and returns after it ran: directly when called there, else via
// the main loop (the caller blocks until the loop has run it).
void call_on_main(const std::function<void()>& fn);

}  // namespace quorvex
