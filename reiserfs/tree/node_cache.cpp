/*
 * Looks up and stores tree nodes by block number under one mutex. A hit moves to the front of its
 * recency list, and an insertion evicts from the back until the new footprint fits the budget.
 */
#include "tree/node_cache.h"

namespace pelidor {

NodeRef NodeCache::Find(uint32_t block) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(block);
  if (it == entries_.end()) return nullptr;
  std::list<uint32_t>& list = ListFor(*it->second.node);
  // Splicing relinks the element in place, so the iterator kept in the entry stays valid.
  list.splice(list.begin(), list, it->second.position);
  return it->second.node;
}

void NodeCache::Insert(const NodeRef& node) {
  std::lock_guard lock(mutex_);
  if (auto old = entries_.find(node->block()); old != entries_.end()) {
    // Erased before the entry, which owns the iterator used here.
    ListFor(*old->second.node).erase(old->second.position);
    held_ -= old->second.footprint;
    entries_.erase(old);
  }
  size_t footprint = node->Footprint();
  if (footprint > budget_) return;  // a cache too small to hold one node holds none
  while (held_ + footprint > budget_ && !entries_.empty()) EvictOne();
  std::list<uint32_t>& list = ListFor(*node);
  list.push_front(node->block());
  entries_.emplace(node->block(), Entry{node, list.begin(), footprint});
  held_ += footprint;
}

void NodeCache::EvictOne() {
  std::list<uint32_t>& list = leaves_.empty() ? internals_ : leaves_;
  auto it = entries_.find(list.back());
  list.pop_back();
  held_ -= it->second.footprint;
  entries_.erase(it);
}

}  // namespace pelidor
