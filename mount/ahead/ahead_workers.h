// The threads under the mount's work ahead of a reader (Prefill,
// ListingAhead, StreamAhead): a queue of jobs, a bound past which the
// oldest are dropped, a fixed number of threads that run each job with no
// lock held, and a stop that drops what is queued and joins them.
//
// A policy keeps its own state under its own lock and queues jobs while
// holding it; this queue's lock is always taken second, and a job runs with
// neither held. So a job may take the policy's lock, and the policy may look
// at the queue (Drop, Visit), but nothing calls into the library under a
// lock.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace pelidor::mount {

template <class Job>
class AheadWorkers {
 public:
  // `maxQueued` 0: no bound.
  AheadWorkers(unsigned threads, size_t maxQueued) : threads_(threads), maxQueued_(maxQueued) {}
  ~AheadWorkers() { Stop(); }
  AheadWorkers(const AheadWorkers&) = delete;
  AheadWorkers& operator=(const AheadWorkers&) = delete;

  // Starts the threads, each running `run` on the jobs it takes. Once only;
  // never after Stop.
  void Start(std::function<void(Job&)> run) {
    std::lock_guard lock(mutex_);
    if (stopping_ || !workers_.empty()) return;
    run_ = std::move(run);
    for (unsigned i = 0; i < threads_; ++i) workers_.emplace_back([this] { Serve(); });
  }

  // Drops what is queued and joins the threads: no job runs after it
  // returns, and none is queued any more.
  void Stop() {
    std::vector<std::thread> workers;
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      queue_.clear();
      workers.swap(workers_);
    }
    wake_.notify_all();
    for (std::thread& worker : workers) worker.join();
  }

  // Whether jobs are taken: started and not stopped.
  bool Running() const {
    std::lock_guard lock(mutex_);
    return !stopping_ && !workers_.empty();
  }

  // Queues `jobs` behind what is there (nothing once stopped), dropping the
  // oldest past the bound. Wakes a thread only when there is work: waking
  // one costs the caller a system call.
  void Post(std::vector<Job> jobs) {
    if (jobs.empty()) return;
    const size_t count = jobs.size();
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      for (Job& job : jobs) queue_.push_back(std::move(job));
      if (maxQueued_ != 0)
        while (queue_.size() > maxQueued_) queue_.pop_front();
    }
    if (count == 1) {
      wake_.notify_one();
    } else {
      wake_.notify_all();
    }
  }

  // Drops the queued jobs `drop` is true of. `drop` runs under the queue's
  // lock: it may look at the caller's own state, never call the library.
  template <class Predicate>
  void Drop(Predicate drop) {
    std::lock_guard lock(mutex_);
    std::erase_if(queue_, drop);
  }

  // Calls `visit` on each queued job, nearest first, under the queue's lock
  // (as for Drop).
  template <class Visitor>
  void Visit(Visitor visit) {
    std::lock_guard lock(mutex_);
    for (Job& job : queue_) visit(job);
  }

 private:
  void Serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      Job job = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      run_(job);
      lock.lock();
    }
  }

  const unsigned threads_;
  const size_t maxQueued_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::deque<Job> queue_;
  std::function<void(Job&)> run_;
  std::vector<std::thread> workers_;
};

}  // namespace pelidor::mount
