// The entries of damaged directories that the mount lists under the names
// the library stores them under (format/stored_names.h), as pelidor copy
// writes them: a name the kernel cannot take (empty, holding '/' or NUL,
// "." or ".." out of place) or one that repeats another would lose its
// object. Such a directory is read whole once, when an entry of it may take
// part in a renaming, and its stored names are kept for the mount's life
// (they are few: only damage makes them). Safe for several threads at once.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "fs/volume.h"

namespace pelidor::mount {

class RenamedEntries {
 public:
  explicit RenamedEntries(const Volume& volume) : volume_(volume), hash_(volume.Hashes().used) {}

  struct Directory {
    std::unordered_map<uint32_t, std::string> byCookie;  // the entries stored under another name
    struct Found {
      ObjectStat stat;
      bool unreadable;
    };
    // Every entry but "." and "..", by its stored name; empty when none is renamed.
    std::unordered_map<std::string, Found> byName;
  };

  // Whether entry `name` at `cookie` may be stored under another name.
  bool MayBeRenamed(std::string_view name, uint32_t cookie) const;

  // The stored names of directory `dir` (FUSE node `node`), read once.
  std::shared_ptr<const Directory> Of(uint64_t node, const ObjectStat& dir);
  // The same, only when already read.
  std::shared_ptr<const Directory> Known(uint64_t node) const;

 private:
  const Volume& volume_;
  const HashCode hash_;
  mutable std::mutex mutex_;
  std::unordered_map<uint64_t, std::shared_ptr<const Directory>> directories_;
};

}  // namespace pelidor::mount
