// Fills the kernel's page cache with the files of a directory ahead of a
// program that reads them one after another (tar, cp -a, rsync). Each first
// read of a small file costs a round trip to this daemon otherwise, and
// those trips, not the reading, are most of a whole-tree copy's time.
//
// A listing alone stores nothing (ls -lR reads no file); the first read of
// a listed file that reaches the daemon stores the files listed after it,
// up to a budget of bytes ahead of that file. A reader that keeps up finds
// them cached and is never seen, until it reads past the window and its
// next miss moves the window on. Once a walk has shown that it reads what
// it lists, each new listing is stored from its start. A file is stored
// only when all of its stored part reads without error, so damage still
// reaches the reader as an error of its own read.
#pragma once

#define FUSE_USE_VERSION 312
#include <fuse_lowlevel.h>

#include <cstdint>
#include <deque>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "ahead_options.h"
#include "ahead_workers.h"
#include "fs/volume.h"

namespace pelidor::mount {

class Prefill {
 public:
  // `budget.bytes` 0: never stores anything and starts no thread.
  Prefill(const Volume& volume, const PrefillBudget& budget);
  ~Prefill();
  Prefill(const Prefill&) = delete;
  Prefill& operator=(const Prefill&) = delete;

  // The session the stores go to; starts the worker. Before the loop runs.
  void Start(fuse_session* session);
  // Joins the worker; nothing is stored after it returns. Before the
  // session is unmounted.
  void Stop();

  // One reply of a listing of directory `dir` starting at `offset` (0: the
  // listing starts again), with the node ids of the regular files it named.
  struct File {
    uint64_t node;
    ObjectStat stat;
  };
  void Listed(uint64_t dir, uint64_t offset, std::vector<File> files);

  // The kernel asked for the start of `node`'s bytes: it was not cached.
  void FirstRead(uint64_t node);

 private:
  struct Listing {
    std::vector<File> files;
    size_t scheduled = 0;  // files before this one are queued or stored
    uint64_t generation = 0;
  };
  struct Place {
    uint64_t dir;
    size_t index;
    uint64_t generation;
  };
  struct Job {
    uint64_t dir;
    size_t index;
    uint64_t generation;
    File file;
    bool hinted = false;  // the library was told it comes
  };

  // Stores one file; the files queued behind it are hinted first, so that
  // the disk can fetch them all at once instead of one after another (a
  // cold image). No lock held.
  void Run(Job& job);
  // How much of `file` is stored: its start, up to the per-file bound.
  size_t StoredLength(const File& file) const;
  // Queues the files of `dir`'s listing from index `from` on, up to the
  // budget ahead of it. Under the lock.
  void Schedule(uint64_t dir, size_t from);
  void Forget(uint64_t dir);

  const Volume& volume_;
  const PrefillBudget budget_;
  fuse_session* session_ = nullptr;

  std::mutex mutex_;  // the state below; taken before the workers' own
  bool stopping_ = false;
  std::unordered_map<uint64_t, Listing> listings_;
  std::deque<uint64_t> order_;  // listed directories, oldest first
  size_t remembered_ = 0;       // files over all listings
  std::unordered_map<uint64_t, Place> places_;
  uint64_t generations_ = 0;
  unsigned listingsSinceRead_;  // at budget_.walkingListings: no walk that reads
  AheadWorkers<Job> workers_;
};

}  // namespace pelidor::mount
