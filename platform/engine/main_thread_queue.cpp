/*
 * Two vectors trade places under the lock, so callbacks run with the mutex released and can post
 * more work without deadlocking or lengthening the current batch.
 */
#include "platform/engine/main_thread_queue.h"

namespace platform {

void MainThreadQueue::Post(std::function<void()> work) {
  std::lock_guard lock(mutex_);
  pending_.push_back(std::move(work));
}

size_t MainThreadQueue::Drain() {
  {
    std::lock_guard lock(mutex_);
    if (pending_.empty()) return 0;
    running_.swap(pending_);
  }
  const size_t n = running_.size();
  for (auto& work : running_) work();
  running_.clear();
  return n;
}

bool MainThreadQueue::Empty() const {
  std::lock_guard lock(mutex_);
  return pending_.empty();
}

}  // namespace platform
