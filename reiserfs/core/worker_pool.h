// A few threads that work beside the caller: read-ahead in the background,
// and the parts of one large read side by side. Nothing the caller waits
// for runs only on a worker, so a pool that is busy or has no threads at
// all (Windows builds, read-ahead off) still finishes every request on the
// caller's thread. Destroying the pool drops what is queued and joins the
// threads: no task runs after that.
#pragma once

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
  // `threads` 0: none are started; Post drops its task, ForEach runs on the
  // caller. Otherwise they start with the first task, not before: a program
  // that forks after opening a volume (pelidor-mount detaching) forks
  // before any of them exists.
  explicit WorkerPool(unsigned threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  bool HasThreads() const { return count_ != 0; }

  // Runs `task` later on a worker, unless it is dropped: past kQueued tasks
  // waiting, the oldest goes (the walk that asked for it has moved on).
  void Post(std::function<void()> task);

  // Runs task(0) .. task(count - 1), on the caller and on idle workers,
  // and returns when all have returned.
  void ForEach(size_t count, const std::function<void(size_t)>& task);

  static constexpr size_t kQueued = 64;

 private:
  void Work();
  void Start();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> urgent_;  // parts of a ForEach
  std::deque<std::function<void()>> queued_;  // read-ahead
  bool stopping_ = false;
  unsigned count_ = 0;
  std::once_flag started_;
  std::vector<std::thread> threads_;
};

}  // namespace pelidor
