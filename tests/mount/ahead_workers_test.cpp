// The worker skeleton under the mount's work ahead of a reader: the drop
// rule, jobs run side by side with no lock held (a job may queue and drop
// jobs itself), and a stop that waits for the running job and runs nothing
// after it.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "ahead_workers.h"

namespace pelidor::mount {
namespace {

using namespace std::chrono_literals;

// What the jobs saw, and a way to wait for it.
struct Log {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<int> ran;
  int running = 0;
  int mostRunning = 0;

  template <class Until>
  bool WaitFor(Until until) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 10s, [&] { return until(); });
  }
};

TEST(AheadWorkers, PastTheBoundTheOldestAreDroppedAndTheRestRunInOrder) {
  Log log;
  AheadWorkers<int> workers(1, 3);
  workers.Post({1, 2, 3, 4});
  workers.Post({5});
  workers.Drop([](int job) { return job == 4; });
  workers.Start([&](int& job) {
    std::lock_guard lock(log.mutex);
    log.ran.push_back(job);
    log.changed.notify_all();
  });
  ASSERT_TRUE(log.WaitFor([&] { return log.ran.size() == 2; }));
  workers.Stop();
  EXPECT_EQ(log.ran, (std::vector<int>{3, 5}));
}

TEST(AheadWorkers, ThreadsRunJobsSideBySideWithNoLockHeld) {
  constexpr int kThreads = 3;
  Log log;
  AheadWorkers<int> workers(kThreads, 0);
  workers.Start([&](int& job) {
    // The queue's lock is free: a job queues, looks at and drops jobs.
    if (job < kThreads) workers.Post({job + 100});
    int queued = 0;
    workers.Visit([&](int&) { ++queued; });
    workers.Drop([](int) { return false; });
    std::unique_lock lock(log.mutex);
    log.ran.push_back(job);
    if (job < kThreads) {
      ++log.running;
      log.mostRunning = std::max(log.mostRunning, log.running);
      log.changed.notify_all();
      // Each of the first jobs waits until all of them run at once.
      log.changed.wait_for(lock, 10s, [&] { return log.mostRunning == kThreads; });
      --log.running;
    }
    log.changed.notify_all();
  });
  workers.Post({0, 1, 2});
  ASSERT_TRUE(log.WaitFor([&] { return log.ran.size() == 2 * kThreads; }));
  workers.Stop();
  EXPECT_EQ(log.mostRunning, kThreads);
}

TEST(AheadWorkers, StopWaitsForTheRunningJobAndRunsNothingAfter) {
  Log log;
  bool release = false;
  AheadWorkers<int> workers(1, 0);
  workers.Start([&](int& job) {
    std::unique_lock lock(log.mutex);
    log.ran.push_back(job);
    log.changed.notify_all();
    log.changed.wait_for(lock, 10s, [&] { return release; });
  });
  workers.Post({1, 2, 3});
  ASSERT_TRUE(log.WaitFor([&] { return log.ran.size() == 1; }));
  EXPECT_TRUE(workers.Running());
  std::thread stopper([&] { workers.Stop(); });
  std::this_thread::sleep_for(50ms);  // the stop is under way, held by job 1
  {
    std::lock_guard lock(log.mutex);
    release = true;
    log.changed.notify_all();
  }
  stopper.join();
  EXPECT_FALSE(workers.Running());
  workers.Post({4});
  workers.Start([&](int& job) {
    std::lock_guard lock(log.mutex);
    log.ran.push_back(job);
  });
  std::this_thread::sleep_for(50ms);
  std::lock_guard lock(log.mutex);
  EXPECT_EQ(log.ran, (std::vector<int>{1}));
}

}  // namespace
}  // namespace pelidor::mount
