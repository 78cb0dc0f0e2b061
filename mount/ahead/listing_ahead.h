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
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "fs/volume.h"

namespace pelidor::mount {

class ListingAhead {
 public:
  // `on` false: holds nothing and starts no thread.
  ListingAhead(const Volume& volume, bool on);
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

  // A reply of `dir`'s listing from `offset` (0: its start) named these
  // subdirectories, in order: the walk lists them next.
  struct Directory {
    uint64_t node;
    ObjectStat stat;
  };
  void Listed(uint64_t dir, uint64_t offset, std::vector<Directory> subdirectories);
  // `dir`'s listing was answered to its end: its held copy is done with.
  void Ended(uint64_t dir);

  // Listings held ahead of the walk, and the entries one may have.
  static constexpr size_t kAhead = 4;
  static constexpr size_t kMaxEntries = 8192;

 private:
  void Run();
  // The first of the next kAhead directories not held nor being listed.
  const Directory* NextToList() const;
  // Drops what the walk will not reach soon. Under the lock.
  void Trim();

  const Volume& volume_;
  const bool on_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::deque<Directory> next_;  // the walk's coming directories, nearest first
  size_t insertAt_ = 0;         // where the current directory's next subdirectories go
  uint64_t current_ = 0;        // the directory being listed now
  uint64_t listing_ = 0;        // the one this thread lists now (0: none)
  std::unordered_map<uint64_t, std::shared_ptr<const Listing>> held_;
  std::thread worker_;
};

}  // namespace pelidor::mount
