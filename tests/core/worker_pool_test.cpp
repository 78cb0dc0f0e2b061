// The worker pool driven directly: what runs where before and after Start,
// with and without threads; the drop rule of its queue; and that nothing
// runs once it is destroyed.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/worker_pool.h"

namespace pelidor {
namespace {

#if defined(_WIN32)
constexpr bool kThreads = false;  // the Windows build reads on the caller's thread only
#else
constexpr bool kThreads = true;
#endif

// A gate tasks wait at until it opens.
class Gate {
 public:
  void Open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    opened_.notify_all();
  }
  void Wait() {
    std::unique_lock lock(mutex_);
    opened_.wait(lock, [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

// Waits (a loaded machine may be slow) until `done` holds; false if it
// never does.
template <typename Done>
bool Eventually(Done done) {
  for (int i = 0; i < 2000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return done();
}

TEST(WorkerPool, WhereTasksRunBeforeAndAfterStart) {
  struct Row {
    unsigned threads;
    bool start;
    bool running;  // what Running() says, and so whether workers take part
  };
  const Row rows[] = {
      {0, false, false},
      {0, true, false},
      {3, false, false},
      {3, true, kThreads},
      {1, true, kThreads},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("threads " + std::to_string(row.threads) + (row.start ? ", started" : ", not started"));
    WorkerPool pool(row.threads);
    if (row.start) {
      pool.Start();
      pool.Start();  // a second start changes nothing
    }
    EXPECT_EQ(pool.Running(), row.running);

    // Post: on a worker when running, else dropped.
    std::atomic<int> posted{0};
    std::atomic<bool> onCaller{false};
    const std::thread::id caller = std::this_thread::get_id();
    pool.Post([&] {
      if (std::this_thread::get_id() == caller) onCaller = true;
      ++posted;
    });
    if (row.running) {
      EXPECT_TRUE(Eventually([&] { return posted == 1; }));
      EXPECT_FALSE(onCaller);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      EXPECT_EQ(posted, 0);
    }

    // ForEach: every part exactly once; the workers take part when running
    // (the first part waits until another part has run elsewhere).
    for (size_t count : {size_t{0}, size_t{1}, size_t{2}, size_t{7}}) {
      SCOPED_TRACE("parts " + std::to_string(count));
      std::vector<std::atomic<int>> ran(count);
      std::atomic<int> elsewhere{0};
      pool.ForEach(count, [&](size_t i) {
        if (std::this_thread::get_id() != caller) ++elsewhere;
        if (i == 0 && row.running && count > 1) Eventually([&] { return elsewhere > 0; });
        ++ran[i];
      });
      for (size_t i = 0; i < count; ++i) EXPECT_EQ(ran[i], 1) << "part " << i;
      if (!row.running || count < 2) {
        EXPECT_EQ(elsewhere, 0);
      } else {
        EXPECT_GT(elsewhere, 0);
      }
    }
  }
}

// Past kQueued waiting, the oldest task goes: a worker held busy finds
// only the newest kQueued, in the order they came.
TEST(WorkerPool, AFullQueueDropsTheOldest) {
  if (!kThreads) GTEST_SKIP() << "no threads in this build";
  WorkerPool pool(1);
  pool.Start();
  Gate gate;
  std::atomic<bool> holding{false};
  pool.Post([&] {
    holding = true;
    gate.Wait();
  });
  ASSERT_TRUE(Eventually([&] { return holding.load(); }));
  constexpr size_t kExtra = 5;
  const size_t total = WorkerPool::kQueued + kExtra;
  std::mutex mutex;
  std::vector<size_t> ran;
  std::atomic<bool> last{false};
  for (size_t i = 0; i < total; ++i) {
    pool.Post([&, i] {
      std::lock_guard lock(mutex);
      ran.push_back(i);
      if (i + 1 == total) last = true;
    });
  }
  gate.Open();
  ASSERT_TRUE(Eventually([&] { return last.load(); }));
  std::vector<size_t> want;
  for (size_t i = kExtra; i < total; ++i) want.push_back(i);
  std::lock_guard lock(mutex);
  EXPECT_EQ(ran, want);
}

// Destroying the pool with tasks queued and one in progress waits for that
// one, drops the rest, and leaves nothing running afterwards.
TEST(WorkerPool, NothingRunsOnceDestroyed) {
  std::atomic<int> ran{0};
  int atDestruction = 0;
  {
    WorkerPool pool(2);
    pool.Start();
    for (int i = 0; i < 40; ++i)
      pool.Post([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ++ran;
      });
    if (kThreads) {
      ASSERT_TRUE(Eventually([&] { return ran > 0; }));
    }
  }
  atDestruction = ran;
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(ran, atDestruction);
  EXPECT_LT(atDestruction, 40);  // what was still queued was dropped
}

}  // namespace
}  // namespace pelidor
