// Hands work from background threads (HTTP requests, database I/O) to the main thread.
//
// Post() may be called from any thread; Drain() runs everything posted so far, in order, on
// the calling thread. The World drains its queue once per frame before any game code runs,
// so completions never touch game state from another thread. Work posted while draining runs
// on the next drain.
#pragma once

#include <functional>
#include <mutex>
#include <vector>

namespace platform {

class MainThreadQueue {
 public:
  void Post(std::function<void()> work);
  // Runs the work posted before this call; returns how many items ran.
  size_t Drain();
  bool Empty() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::function<void()>> pending_;
  std::vector<std::function<void()>> running_;  // kept to reuse its capacity
};

}  // namespace platform
