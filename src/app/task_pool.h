// A small fixed pool of worker threads with a bounded queue, for the asynchronous commands.
//
// `submit` never blocks: it answers false when the queue is full or the pool is stopping, and the
// task is then not run. Tasks must not throw (an escaping exception is caught and dropped). The
// destructor runs every task already queued, then joins the workers.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "common/thread_annotations.h"

namespace quorvex {

class TaskPool {
 public:
  TaskPool(std::size_t workers, std::size_t queue_capacity);
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  [[nodiscard]] bool submit(std::function<void()> task);

  // The process-wide pool (3 workers, 64 queued tasks); never destroyed, so tasks still running
  // at exit simply end with the process.
  static std::shared_ptr<TaskPool> shared_default();

 private:
  void worker_loop();

  Mutex mutex_;
  std::condition_variable_any wake_;
  std::deque<std::function<void()>> queue_ GUARDED_BY(mutex_);
  bool stopping_ GUARDED_BY(mutex_) = false;
  const std::size_t capacity_;
  std::vector<std::thread> workers_;
};

}  // namespace quorvex
