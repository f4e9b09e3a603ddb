#include "shell/main_thread.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace quorvex {
namespace {

TEST(PostToMainTest, RunsOnTheMainThreadWhileTheLoopIsBetweenIterations) {
  mark_main_thread();
  constexpr int kPosts = 200;
  std::atomic<int> ran{0};
  std::atomic<int> off_main{0};
  std::thread worker([&] {
    for (int i = 0; i < kPosts; ++i) {
      post_to_main([&] {
        if (!on_main_thread()) ++off_main;
        ++ran;
      });
      g_usleep(200);
    }
  });
  // Iterations with pauses between them, as a test's wait loop spins: the context is free then.
  for (int spins = 0; ran.load() < kPosts && spins < 20000; ++spins) {
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(100);
  }
  worker.join();
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  EXPECT_EQ(ran.load(), kPosts);
  EXPECT_EQ(off_main.load(), 0);
}

}  // namespace
}  // namespace quorvex
