// Large directories held in memory for lookups: each name with the stat data
// of its object, read in one pass over the directory, so that a lookup in
// it touches one small table instead of two paths through a tree whose
// leaves no longer fit any cache.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/result.h"
#include "format/hash.h"
#include "format/object.h"
#include "tree/tree.h"

namespace pelidor {

class DirectoryIndex {
 public:
  // Reads directory `dir` whole, with its objects' stat data. Fails when any
  // of it cannot be read (lookups then go by the tree, which still serves
  // what lies before the damage) and with OutOfRange past `maxBytes`.
  static Result<std::unique_ptr<const DirectoryIndex>> Build(const Tree& tree, HashCode hash, const ObjectKey& dir,
                                                            size_t maxBytes);

  // What a search of the tree gives for `name` (neither "." nor ".."): the
  // first entry of that name among the cookies of its hash (all cookies
  // when the hash is unknown), then its object's stat data. NotFound when
  // there is none; Corrupt when its stat data is missing, or the error
  // reading them gave.
  Result<ObjectStat> Find(std::string_view name) const;
  size_t bytes() const { return bytes_; }

 private:
  struct Record {
    ObjectStat stat;
    uint32_t nameAt = 0;
    uint16_t nameLength = 0;  // a name lies inside one item, under 64 KiB
    Error error = Error::Corrupt;
    bool ok = false;
  };
  static uint64_t HashName(std::string_view name);
  std::string_view NameOf(const Record& r) const { return std::string_view(names_).substr(r.nameAt, r.nameLength); }
  // Open addressing: the name hash's upper half beside record index + 1 (0: empty).
  void Insert(uint32_t record);

  std::string names_;
  std::vector<Record> records_;
  std::vector<uint64_t> slots_;
  size_t bytes_ = 0;
};

struct DirectoryIndexPolicy {
  // Directories below this size (their items' bytes, about 32 per entry)
  // are searched through the tree alone: their leaves stay in the caches.
  uint64_t smallestBytes = 48u << 10;
  // A directory is read whole after one lookup per this many bytes of it:
  // a lookup through the tree costs about what reading 30 entries and
  // their stat data in order does.
  uint64_t bytesPerLookup = 1024;
};

// The indexes of one volume's large directories. A directory is read whole
// only once its lookups would have cost about as much through the tree;
// the indexes held stay within a budget, the least recently used given up
// first. Thread-safe.
class DirectoryIndexes {
 public:
  // `budgetBytes` 0: none is ever built.
  explicit DirectoryIndexes(size_t budgetBytes, DirectoryIndexPolicy policy = {})
      : budget_(budgetBytes), policy_(policy) {}

  // The index's answer for `name` in `dir`, or nullopt when `dir` has none
  // (yet): the caller then searches the tree.
  std::optional<Result<ObjectStat>> Find(const Tree& tree, HashCode hash, const ObjectStat& dir,
                                         std::string_view name) const;
  // The bytes of the indexes held now.
  size_t HeldBytes() const;

 private:
  struct Dir {
    std::shared_ptr<const DirectoryIndex> index;
    uint64_t lookups = 0;
    uint64_t lastUse = 0;
    bool building = false;
    bool failed = false;  // damaged, or too large: the tree serves it
  };
  void MakeRoom(size_t bytes) const;

  const size_t budget_;
  const DirectoryIndexPolicy policy_;
  mutable std::mutex mutex_;
  mutable std::unordered_map<ObjectKey, Dir> dirs_;
  mutable size_t held_ = 0;
  mutable uint64_t clock_ = 0;
};

}  // namespace pelidor
