// One tree node, read from its block and checked once: the keys and children
// of an internal node are decoded; a leaf keeps its bytes and decodes an item
// head when asked (a leaf's heads are checked on load, so that every later
// access stays inside it, but not stored twice). A Node that exists is sound.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "key.h"
#include "result.h"

namespace pelidor {

struct Item {
  Key key;
  uint16_t count = 0;     // directory items: entries
  uint16_t length = 0;    // body bytes
  uint16_t location = 0;  // body offset in the block
  uint16_t version = 0;   // 0: 3.5 key and stat data; 1: 3.6
};

class Node {
 public:
  uint32_t block() const { return block_; }
  uint16_t level() const { return level_; }
  bool IsLeaf() const { return level_ == 1; }

  // Internal nodes: keys().size() + 1 == children().size().
  const std::vector<Key>& keys() const { return keys_; }
  const std::vector<uint32_t>& children() const { return children_; }
  // The child to descend into for `key`: the number of keys <= it.
  size_t ChildFor(const Key& key) const;

  // Leaves.
  size_t ItemCount() const { return itemCount_; }
  Item ItemAt(size_t index) const;
  Key ItemKey(size_t index) const;
  // Index of the first item whose key is >= `key` (ItemCount() if none).
  size_t LowerBound(const Key& key) const;
  std::span<const uint8_t> Body(const Item& item) const { return {bytes_.get() + item.location, item.length}; }

  // Bytes held, for the cache's budget.
  size_t Footprint() const;

  // Checks and decodes block `block` (bytes of one block). Corrupt when a
  // count, location or length leaves the block, keys are out of order or the
  // level is outside 1..maxLevel. Child pointers are checked where they are
  // followed (Tree::Fetch), so one bad pointer loses only its own subtree.
  static Result<std::shared_ptr<const Node>> Parse(uint32_t block, std::unique_ptr<uint8_t[]> bytes, size_t size,
                                                   uint16_t maxLevel);

 private:
  uint32_t block_ = 0;
  uint16_t level_ = 0;
  std::unique_ptr<uint8_t[]> bytes_;  // leaves only
  size_t size_ = 0;
  size_t itemCount_ = 0;
  std::vector<Key> keys_;
  std::vector<uint32_t> children_;
};

using NodeRef = std::shared_ptr<const Node>;

}  // namespace pelidor
