/*
 * Runs tasks from two queues under one mutex: ForEach puts its parts in urgent_, which workers
 * empty before queued_, where Post leaves background work. The caller of ForEach takes parts from
 * the same counter as its helpers, so it finishes even if no worker ever wakes.
 */
#include "core/worker_pool.h"

#include <algorithm>
#include <memory>

namespace pelidor {

WorkerPool::WorkerPool(unsigned threads) {
#if defined(_WIN32)
  (void)threads;  // the Windows build reads on the caller's thread only
#else
  count_ = threads;
#endif
}

void WorkerPool::Start() {
  if (count_ == 0) return;
  std::call_once(started_, [this] {
    {
      std::lock_guard lock(mutex_);
      threads_.reserve(count_);
      for (unsigned i = 0; i < count_; ++i) threads_.emplace_back([this] { Work(); });
    }
    running_.store(true, std::memory_order_release);
  });
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // Only background tasks are dropped; parts in urgent_ stay, and Work returns only once that
    // queue is empty.
    queued_.clear();
  }
  wake_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void WorkerPool::Post(std::function<void()> task) {
  if (!Running()) return;
  {
    std::lock_guard lock(mutex_);
    if (queued_.size() >= kQueued) queued_.pop_front();
    queued_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void WorkerPool::ForEach(size_t count, const std::function<void(size_t)>& task) {
  if (count == 0) return;
  // Shared with the helpers, which may start only after the caller is done
  // (then they find nothing left and touch nothing else).
  struct Shared {
    std::atomic<size_t> next{0};
    std::mutex mutex;
    std::condition_variable done;
    size_t finished = 0;
  };
  auto shared = std::make_shared<Shared>();
  const size_t total = count;
  // Each fetch_add hands out one index, so no part runs twice. `task` is held by reference: a
  // helper that starts late draws an index of `total` or more and returns without touching it.
  auto drain = [shared, total, &task] {
    size_t ran = 0;
    for (size_t i; (i = shared->next.fetch_add(1)) < total;) {
      task(i);
      ++ran;
    }
    if (ran == 0) return;
    std::lock_guard lock(shared->mutex);
    shared->finished += ran;
    if (shared->finished == total) shared->done.notify_all();
  };
  // The caller takes a share itself, hence count - 1: 4 parts with 8 threads ask for 3 helpers,
  // and 1 part asks for none.
  const size_t helpers = Running() ? std::min<size_t>(count_, count - 1) : 0;
  if (helpers != 0) {
    {
      std::lock_guard lock(mutex_);
      for (size_t i = 0; i < helpers; ++i) urgent_.emplace_back(drain);
    }
    if (helpers == 1) wake_.notify_one(); else wake_.notify_all();
  }
  drain();
  std::unique_lock lock(shared->mutex);
  // Waits for parts that helpers drew but have not finished; `task` must outlive them.
  shared->done.wait(lock, [&] { return shared->finished == total; });
}

void WorkerPool::Work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !urgent_.empty() || !queued_.empty(); });
    if (stopping_ && urgent_.empty()) return;
    std::deque<std::function<void()>>& from = urgent_.empty() ? queued_ : urgent_;
    std::function<void()> task = std::move(from.front());
    from.pop_front();
    lock.unlock();
    task();
    task = nullptr;  // what it holds goes before the lock is taken again
    lock.lock();
  }
}

}  // namespace pelidor
