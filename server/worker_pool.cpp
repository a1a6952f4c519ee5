/*
 * Runs posted tasks on a fixed set of threads that share one queue, guarded by mutex_ together
 * with the stop flag. Post adds a task and wakes one thread; Run takes a task under the lock and
 * executes it outside, so a slow task blocks neither Post nor the other threads. Stop is final:
 * nothing restarts the threads.
 */
#include "server/worker_pool.h"

#include "platform/log.h"

namespace server {

WorkerPool::WorkerPool(int threads, size_t maxQueued) : maxQueued_(maxQueued) {
  for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { Run(); });
}

WorkerPool::~WorkerPool() { Stop(); }

bool WorkerPool::Post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    if (stopped_ || queue_.size() >= maxQueued_) return false;
    queue_.push_back(std::move(task));
  }
  wake_.notify_one();
  return true;
}

void WorkerPool::Stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopped_ && threads_.empty()) return;
    stopped_ = true;
    queue_.clear();
  }
  wake_.notify_all();
  for (auto& t : threads_) t.join();
  threads_.clear();
}

void WorkerPool::Run() {
  while (true) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopped_ || !queue_.empty(); });
      // Checked before the queue, so a stopped pool takes no further task.
      if (stopped_) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    // Jobs answer their own faults; one that still throws must not take the node with it.
    try {
      task();
    } catch (const std::exception& e) {
      platform::LogError(std::string("tanks-server: worker job failed: ") + e.what());
    } catch (...) {
      platform::LogError("tanks-server: worker job failed with an unknown exception");
    }
  }
}

}  // namespace server
