// The objects the kernel currently knows, by FUSE node id. A node id is the
// object's packed key (ObjectKey::Packed), so it is the
// same for every name of a hard-linked object and two objects never share
// one even on a disk that reuses an object id; the root is FUSE's node 1.
// The kernel's lookup counts decide when an entry goes (Forget); the root
// stays. Safe for several threads at once.
#pragma once

#include <cstdint>
#include <optional>
#include <shared_mutex>
#include <unordered_map>

#include "fs/volume.h"

namespace pelidor::mount {

class InodeTable {
 public:
  explicit InodeTable(const ObjectStat& root);

  // The node id of `key`; 0 for (0, 0) and (0, 1), which would otherwise
  // alias no node or the root's (dirId 0 keys take the low half alone,
  // which no other key's node id has).
  static uint64_t NodeIdOf(const ObjectKey& key);

  // Remembers `object` for one more kernel reference and returns its node id
  // (0, remembering nothing, for a key NodeIdOf refuses).
  uint64_t Remember(const ObjectStat& object);

  // The object behind `node`, if the kernel still holds it.
  std::optional<ObjectStat> Find(uint64_t node) const;

  // The kernel dropped `count` references to `node`.
  void Forget(uint64_t node, uint64_t count);

  // The inode number users see for `key`: its object id, as the kernel
  // numbered inodes, for the first key seen with that object id; a later
  // key with the same object id (two objects sharing one on a damaged disk)
  // gets its packed key, so that tar, rsync -H and cp -a never take
  // them for hard links. A number never changes during the mount.
  uint64_t InodeOf(const ObjectKey& key);

  size_t Size() const;

 private:
  struct Entry {
    ObjectStat object;
    uint64_t references = 0;
  };
  const ObjectStat root_;
  mutable std::shared_mutex mutex_;
  std::unordered_map<uint64_t, Entry> entries_;
  // Object id -> the dirId of the first key seen with it (kept for the whole
  // mount: a few bytes per object ever shown).
  std::shared_mutex numbersMutex_;
  std::unordered_map<uint32_t, uint32_t> firstDirOf_;
};

}  // namespace pelidor::mount
