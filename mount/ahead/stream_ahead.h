// Puts a large file's next bytes into the kernel's cache ahead of a program
// reading it through, from a few threads at once. FUSE's own read-ahead
// fills the cache one request at a time, each page allocated by the reader
// and filled by one thread of this daemon; stores fill it side by side.
//
// The pace is the reader's: each read that reaches this daemon (a miss) has
// the budget's worth of bytes after it stored, and no more. One page in
// every half budget of the file is left out on purpose, so that the reader
// misses there and the next stretch follows while it reads the rest. A
// stretch is stored only when it reads whole, so damage still reaches the
// reader as the error of its own read.
#pragma once

#define FUSE_USE_VERSION 312
#include <fuse_lowlevel.h>

#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "ahead_options.h"
#include "ahead_workers.h"
#include "fs/volume.h"

namespace pelidor::mount {

class StreamAhead {
 public:
  // `budget.bytes` 0: stores nothing and starts no thread.
  StreamAhead(const Volume& volume, const StreamBudget& budget);
  ~StreamAhead();
  StreamAhead(const StreamAhead&) = delete;
  StreamAhead& operator=(const StreamAhead&) = delete;

  // The session the stores go to; starts the threads. Before the loop runs.
  void Start(fuse_session* session);
  // Joins the threads; nothing is stored after it returns. Before the
  // session is unmounted.
  void Stop();

  // The kernel asked for [offset, offset + length) of `file`, node `node`:
  // it was not in its cache.
  void Missed(uint64_t node, const ObjectStat& file, uint64_t offset, uint64_t length);

 private:
  struct Job {
    uint64_t node;
    ObjectStat file;
    uint64_t offset;
    uint64_t length;
  };
  struct Stream {
    uint64_t through = 0;  // stored or queued up to here
    uint64_t lastUse = 0;
  };

  // Stores one stretch, no lock held.
  void Run(const Job& job);
  void Queue(uint64_t node, const ObjectStat& file, uint64_t from, uint64_t to, std::vector<Job>& jobs) const;

  const Volume& volume_;
  const StreamBudget budget_;
  const uint64_t page_;  // the kernel's cache holds whole pages

  std::mutex mutex_;  // the state below; taken before the workers' own
  fuse_session* session_ = nullptr;
  bool stopping_ = false;
  std::unordered_map<uint64_t, Stream> streams_;
  uint64_t uses_ = 0;
  AheadWorkers<Job> workers_;
};

}  // namespace pelidor::mount
