// One tree node, read from its block, checked once and decoded: the keys and
// children of an internal node, or the item heads of a leaf. A Node that
// exists is sound; every later access stays inside it.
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
  const std::vector<Item>& items() const { return items_; }
  // Index of the first item whose key is >= `key` (items().size() if none).
  size_t LowerBound(const Key& key) const;
  std::span<const uint8_t> Body(const Item& item) const { return {bytes_.data() + item.location, item.length}; }

  // Bytes held, for the cache's budget.
  size_t Footprint() const;

  // Checks and decodes block `block` (bytes of one block). Corrupt when a
  // count, location or length leaves the block, keys are out of order, the
  // level is outside 1..maxLevel or a child lies outside [1, blockCount).
  static Result<std::shared_ptr<const Node>> Parse(uint32_t block, std::vector<uint8_t> bytes, uint16_t maxLevel,
                                                   uint32_t blockCount);

 private:
  uint32_t block_ = 0;
  uint16_t level_ = 0;
  std::vector<uint8_t> bytes_;
  std::vector<Key> keys_;
  std::vector<uint32_t> children_;
  std::vector<Item> items_;
};

using NodeRef = std::shared_ptr<const Node>;

}  // namespace pelidor
