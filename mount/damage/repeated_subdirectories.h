// The mount's side of a directory that names one subdirectory twice
// (fs/repeated_directories.h): a listing shows each later name as an entry
// that cannot be read, and a lookup of it answers EIO, so that no walk
// enters the subdirectory twice. The kernel lists a directory in replies
// that resume at a cookie; each directory being listed keeps what its
// replies so far have seen, and one whose listing ended keeps the names of
// its repeats for its lookups. Safe for several threads at once.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "fs/repeated_directories.h"
#include "fs/volume.h"

namespace pelidor::mount {

class RepeatedSubdirectories {
 public:
  explicit RepeatedSubdirectories(const Volume& volume) : volume_(volume) {}

  struct Seen {
    explicit Seen(const ObjectStat& dir) : repeats(dir) {}
    RepeatedDirectories repeats;
    uint32_t through = 0;  // every entry up to this cookie has been taken
    bool whole = false;    // and every entry there is
  };

  // What the listing of `dir` (FUSE node `node`) has seen, having taken
  // every entry up to cookie `after` (read from the library if need be).
  // The caller has it to itself until it hands it back (Keep).
  std::unique_ptr<Seen> Take(uint64_t node, const ObjectStat& dir, uint32_t after);
  void Keep(uint64_t node, std::unique_ptr<Seen> seen);

  // Whether `name` in directory `dir` (node `node`), found to name
  // subdirectory `sub`, repeats an earlier entry.
  bool IsRepeat(uint64_t node, const ObjectStat& dir, std::string_view name, const ObjectKey& sub);

  // Directories remembered; past it, one is forgotten (and read again if
  // asked).
  static constexpr size_t kDirectories = 1024;

 private:
  void KeepLocked(uint64_t node, std::unique_ptr<Seen> seen);

  const Volume& volume_;
  std::mutex mutex_;
  std::unordered_map<uint64_t, std::unique_ptr<Seen>> seen_;
};

}  // namespace pelidor::mount
