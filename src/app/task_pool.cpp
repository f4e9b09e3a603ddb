#include "app/task_pool.h"

#include <utility>

namespace quorvex {

TaskPool::TaskPool(std::size_t workers, std::size_t queue_capacity) : capacity_(queue_capacity) {
  workers_.reserve(workers);
  for (std::size_t i = 0; i < workers; ++i) workers_.emplace_back([this] { worker_loop(); });
}

TaskPool::~TaskPool() {
  {
    MutexLock lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& worker : workers_) worker.join();
}

bool TaskPool::submit(std::function<void()> task) {
  {
    MutexLock lock(mutex_);
    if (stopping_ || queue_.size() >= capacity_) return false;
    queue_.push_back(std::move(task));
  }
  wake_.notify_one();
  return true;
}

void TaskPool::worker_loop() {
  for (;;) {
    std::function<void()> task;
    {
      MutexLock lock(mutex_);
      while (queue_.empty() && !stopping_) wake_.wait(mutex_);
      if (queue_.empty()) return;  // stopping, and everything queued has run
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    try {
      task();
    } catch (...) {
      // A task answers its own errors; nothing may end the worker.
    }
  }
}

std::shared_ptr<TaskPool> TaskPool::shared_default() {
  // Leaked on purpose: joining workers from a static destructor at exit could wait on a task that
  // is still talking to a shell that is already gone.
  static auto* pool = new std::shared_ptr<TaskPool>(std::make_shared<TaskPool>(3, 64));
  return *pool;
}

}  // namespace quorvex
