// Lists the directories a walk will list next before it asks, so that its
// listings are answered from memory. A walk that lists a directory (tar,
// cp -a, find, ls -lR) goes on depth first into the subdirectories it
// found there, in their order; each of its listings is a round trip it
// waits for, and the library's part of that trip goes here to a thread of
// its own, ahead of it.
//
// Only a listing that read whole is held: one that met damage or an I/O
// error is answered by the library again, where the error is told as
// before. The volume is read-only, so a held listing is what the library
// would answer.
//
// Each reading thread (the kernel names it in every request) is a walk of
// its own: several walks at once each have their next directories listed.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "ahead_options.h"
#include "ahead_workers.h"
#include "fs/volume.h"

namespace pelidor::mount {

class ListingAhead {
 public:
  // `budget.on` false: holds nothing and starts no thread.
  ListingAhead(const Volume& volume, const ListingBudget& budget);
  ~ListingAhead();
  ListingAhead(const ListingAhead&) = delete;
  ListingAhead& operator=(const ListingAhead&) = delete;

  void Start();
  // Joins the thread; nothing is listed after it returns.
  void Stop();

  // A whole listing, in on-disk order, its names owned.
  class Listing {
   public:
    // Visits the entries after `cookie`, as Volume::ListDirectory would.
    void Visit(uint32_t cookie, const std::function<bool(const ListedEntry&)>& visit) const;

   private:
    friend class ListingAhead;
    struct Entry {
      ObjectStat stat;
      uint32_t cookie;
      uint32_t nameAt;
      uint16_t nameLength;
      bool unreadable;
    };
    std::vector<Entry> entries_;
    std::string names_;
  };

  // The listing of `dir`, when it is held.
  std::shared_ptr<const Listing> Held(uint64_t dir);

  // A reply to thread `reader` of `dir`'s listing from `offset` (0: its
  // start) named these subdirectories, in order: its walk lists them next.
  struct Directory {
    uint64_t node;
    ObjectStat stat;
  };
  void Listed(uint32_t reader, uint64_t dir, uint64_t offset, std::vector<Directory> subdirectories);
  // `dir`'s listing was answered to its end: its held copy is done with.
  void Ended(uint64_t dir);

 private:
  // Lists `dir` whole, no lock held, and holds it if the walk still comes
  // to it.
  void Run(const Directory& dir);
  struct Walk {
    std::deque<Directory> next;  // its coming directories, nearest first
    size_t insertAt = 0;         // where the current directory's next subdirectories go
    uint64_t current = 0;        // the directory it lists now
    uint64_t lastUse = 0;
  };
  // Whether `node` is among the next budget_.ahead directories of a walk,
  // neither held nor being listed. Under the lock.
  bool Wanted(uint64_t node) const;
  // Whether a walk lists `node` now or soon. Under the lock.
  bool Near(uint64_t node) const;
  // Queues the directories Wanted, nearest first (the walks taking turns),
  // instead of what was queued. Under the lock.
  void Requeue();
  // Drops what no walk will reach soon. Under the lock.
  void Trim();

  const Volume& volume_;
  const ListingBudget budget_;
  std::mutex mutex_;  // the state below; taken before the workers' own
  std::unordered_map<uint32_t, Walk> walks_;
  uint64_t uses_ = 0;
  uint64_t listing_ = 0;  // the one the thread lists now (0: none)
  std::unordered_map<uint64_t, std::shared_ptr<const Listing>> held_;
  AheadWorkers<Directory> workers_;
};

}  // namespace pelidor::mount
