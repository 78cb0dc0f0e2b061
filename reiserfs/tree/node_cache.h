// A bounded cache of decoded tree nodes, shared by every thread of a Volume.
// Leaves go first when room is needed, so the internal levels, which every
// search passes through, stay in memory; memory does not grow with the
// partition.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <unordered_map>

#include "tree/node.h"

namespace pelidor {

class NodeCache {
 public:
  explicit NodeCache(size_t budgetBytes) : budget_(budgetBytes) {}

  // The cached node of `block`, or null.
  NodeRef Find(uint32_t block);
  // Keeps `node` (replacing an older copy), evicting to stay in budget.
  void Insert(const NodeRef& node);

 private:
  struct Entry {
    NodeRef node;
    std::list<uint32_t>::iterator position;
    size_t footprint;
  };
  std::list<uint32_t>& ListFor(const Node& node) { return node.IsLeaf() ? leaves_ : internals_; }
  void EvictOne();

  mutable std::mutex mutex_;
  size_t budget_;
  size_t held_ = 0;
  std::unordered_map<uint32_t, Entry> entries_;
  std::list<uint32_t> leaves_;     // most recent first
  std::list<uint32_t> internals_;  // most recent first
};

}  // namespace pelidor
