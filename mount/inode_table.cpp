/*
 * Keeps two independent maps, each under its own lock: entries_ counts the kernel's references by
 * node id, and firstDirOf_ settles the inode numbers users see. Remember adds one reference, and
 * Forget takes some back and erases the entry when none is left. The root skips the counting and
 * is answered from root_.
 */
#include "inode_table.h"

#include <mutex>

namespace pelidor::mount {
namespace {
constexpr uint64_t kRootNode = 1;  // FUSE_ROOT_ID
}

InodeTable::InodeTable(const ObjectStat& root) : root_(root) { firstDirOf_.emplace(root.key.objectId, root.key.dirId); }

uint64_t InodeTable::InodeOf(const ObjectKey& key) {
  {
    std::shared_lock lock(numbersMutex_);
    auto it = firstDirOf_.find(key.objectId);
    if (it != firstDirOf_.end())
      return it->second == key.dirId ? key.objectId : key.Packed();
  }
  // The shared lock is gone by now, so another thread may have added this object id first. emplace
  // then keeps that thread's dirId, and the comparison below decides by it.
  std::unique_lock lock(numbersMutex_);
  auto it = firstDirOf_.emplace(key.objectId, key.dirId).first;
  return it->second == key.dirId ? key.objectId : key.Packed();
}

uint64_t InodeTable::NodeIdOf(const ObjectKey& key) {
  if (key == kRootKey) return kRootNode;
  // Only (0, 1), the root's parent, would alias the root's node; salvage's
  // virtual directory has dirId 0 and an object id no object has.
  if (key.dirId == 0) return key.objectId > kRootNode ? key.objectId : 0;
  return key.Packed();
}

uint64_t InodeTable::Remember(const ObjectStat& object) {
  const uint64_t node = NodeIdOf(object.key);
  if (node == 0 || node == kRootNode) return node;
  std::unique_lock lock(mutex_);
  // A new entry starts with 0 references, which is how the next line tells it from one already
  // held.
  Entry& entry = entries_[node];
  // Stat data never changes on a read-only disk: the first copy stays.
  if (entry.references == 0) entry.object = object;
  ++entry.references;
  return node;
}

std::optional<ObjectStat> InodeTable::Find(uint64_t node) const {
  if (node == kRootNode) return root_;
  std::shared_lock lock(mutex_);
  auto it = entries_.find(node);
  if (it == entries_.end()) return std::nullopt;
  return it->second.object;
}

void InodeTable::Forget(uint64_t node, uint64_t count) {
  if (node == kRootNode) return;
  std::unique_lock lock(mutex_);
  auto it = entries_.find(node);
  if (it == entries_.end()) return;
  // Compared before subtracting, since the count is unsigned: 2 held and 3 forgotten erases the
  // entry instead of wrapping round.
  if (it->second.references <= count) {
    entries_.erase(it);
  } else {
    it->second.references -= count;
  }
}

size_t InodeTable::Size() const {
  std::shared_lock lock(mutex_);
  return entries_.size();
}

}  // namespace pelidor::mount
