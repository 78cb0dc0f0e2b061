// A few threads that work beside the caller: read-ahead in the background,
// and the parts of one large read side by side. Nothing the caller waits
// for runs only on a worker, so a pool that is busy, not started or has no
// threads at all (Windows builds, read-ahead off) still finishes every
// request on the caller's thread. Destroying the pool drops what is queued
// and joins the threads: no task runs after that.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace pelidor {

class WorkerPool {
 public:
  // `threads` 0: none are ever started. Otherwise they start with Start,
  // not before: a program that forks after building the pool (pelidor-mount
  // detaching) starts them after the fork, so that no thread of it exists
  // while it forks.
  explicit WorkerPool(unsigned threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Starts the threads, once; later calls return at once.
  void Start();
  // Whether the threads run: until then Post drops its task and ForEach
  // runs every part on the caller.
  bool Running() const { return running_.load(std::memory_order_acquire); }

  // Runs `task` later on a worker, unless it is dropped: past kQueued tasks
  // waiting, the oldest goes (the walk that asked for it has moved on).
  void Post(std::function<void()> task);

  // Runs task(0) .. task(count - 1), on the caller and on idle workers,
  // and returns when all have returned.
  void ForEach(size_t count, const std::function<void(size_t)>& task);

  static constexpr size_t kQueued = 64;

 private:
  void Work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> urgent_;  // parts of a ForEach
  std::deque<std::function<void()>> queued_;  // read-ahead
  bool stopping_ = false;
  unsigned count_ = 0;
  std::once_flag started_;
  std::atomic<bool> running_{false};
  std::vector<std::thread> threads_;
};

}  // namespace pelidor
