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
//
// Each reading thread (the kernel names it in every request) is a walk of
// its own, with its own window: several programs walking at once (parallel
// copies, a backup's threads, an indexer beside a copy) each find their
// next files stored instead of taking turns with one window.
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

  // One reply to thread `reader` of a listing of directory `dir` starting
  // at `offset` (0: the listing starts again), with the node ids of the
  // regular files it named.
  struct File {
    uint64_t node;
    ObjectStat stat;
  };
  void Listed(uint32_t reader, uint64_t dir, uint64_t offset, std::vector<File> files);

  // Thread `reader` asks for more of `dir`'s listing: the kernel has taken
  // in the replies before (and made the nodes of their files).
  void Taken(uint32_t reader, uint64_t dir);

  // Thread `reader` asked for the start of `node`'s bytes: it was not cached.
  void FirstRead(uint32_t reader, uint64_t node);

 private:
  struct Listing {
    std::vector<File> files;
    size_t scheduled = 0;  // files before this one are queued or stored
    uint64_t generation = 0;
    bool pending = false;  // stored from its start once the kernel has taken it in
  };
  struct Place {
    uint64_t dir;
    size_t index;
    uint64_t generation;
  };
  struct Walk {
    std::unordered_map<uint64_t, Listing> listings;  // by directory
    std::unordered_map<uint64_t, Place> places;      // by file
    unsigned listingsSinceRead;  // at budget_.walkingListings: no walk that reads
    uint64_t lastUse = 0;
  };
  struct Job {
    uint32_t reader;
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
  // The walk of `reader`, made (and the least recently used one forgotten
  // past budget_.walks) if need be. Under the lock.
  Walk& WalkOf(uint32_t reader);
  // Queues the files of `dir`'s listing in `reader`'s walk from index
  // `from` on, up to the budget ahead of it. Under the lock.
  void Schedule(uint32_t reader, Walk& walk, uint64_t dir, size_t from);
  void Forget(uint32_t reader, Walk& walk, uint64_t dir);

  const Volume& volume_;
  const PrefillBudget budget_;
  fuse_session* session_ = nullptr;

  std::mutex mutex_;  // the state below; taken before the workers' own
  bool stopping_ = false;
  std::unordered_map<uint32_t, Walk> walks_;
  std::deque<std::pair<uint32_t, uint64_t>> order_;  // (reader, directory) listed, oldest first
  size_t remembered_ = 0;  // files over all listings of all walks
  uint64_t generations_ = 0;
  uint64_t uses_ = 0;
  AheadWorkers<Job> workers_;
};

}  // namespace pelidor::mount
