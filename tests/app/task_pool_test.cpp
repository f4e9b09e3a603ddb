#include "app/task_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>

namespace quorvex {
namespace {

TEST(TaskPoolTest, RunsEveryQueuedTaskBeforeDestruction) {
  std::atomic<int> ran{0};
  {
    TaskPool pool(3, 1000);
    for (int i = 0; i < 500; ++i) ASSERT_TRUE(pool.submit([&ran] { ran.fetch_add(1); }));
  }
  EXPECT_EQ(ran.load(), 500);
}

TEST(TaskPoolTest, FullQueueRefusesWithoutRunning) {
  auto pool = std::make_unique<TaskPool>(1, 2);
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  std::promise<void> started;
  ASSERT_TRUE(pool->submit([gate, &started] {
    started.set_value();
    gate.wait();
  }));
  started.get_future().wait();  // the worker is busy; the queue is empty
  std::atomic<int> ran{0};
  EXPECT_TRUE(pool->submit([&ran] { ran.fetch_add(1); }));
  EXPECT_TRUE(pool->submit([&ran] { ran.fetch_add(1); }));
  EXPECT_FALSE(pool->submit([&ran] { ran.fetch_add(100); }));
  release.set_value();
  // Destruction drains the queue.
  pool.reset();
  EXPECT_EQ(ran.load(), 2);
}

TEST(TaskPoolTest, ThrowingTaskDoesNotStopTheWorker) {
  std::atomic<int> ran{0};
  {
    TaskPool pool(1, 10);
    ASSERT_TRUE(pool.submit([] { throw 42; }));
    ASSERT_TRUE(pool.submit([&ran] { ran.fetch_add(1); }));
  }
  EXPECT_EQ(ran.load(), 1);
}

}  // namespace
}  // namespace quorvex
