// A few threads for slow work the network threads must not wait on (sign-in checks that ask
// Google or Facebook). Tasks run in order of arrival; a full queue refuses new ones, so a
// flood of sign-ins is answered at once instead of piling up.
// Threading: Post from any thread. Stop (or destruction) drops what has not started and
// waits for what has.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace server {

class WorkerPool {
 public:
  WorkerPool(int threads, size_t maxQueued);
  ~WorkerPool();
  // False when the queue is full or the pool has stopped.
  bool Post(std::function<void()> task);
  void Stop();

 private:
  void Run();
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  size_t maxQueued_;
  bool stopped_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace server
