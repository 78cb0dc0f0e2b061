// One tree node, read from its block and checked once: the keys and children
// of an internal node are decoded; a leaf keeps its bytes and decodes an item
// head when asked (a leaf's heads are checked on load, so that every later
// access stays inside it, but not stored twice). A Node that exists is sound.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "core/byte_view.h"
#include "core/result.h"
#include "format/item_head.h"
#include "format/key.h"

namespace pelidor {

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

  // Leaves; `index` below ItemCount().
  size_t ItemCount() const { return itemCount_; }
  ItemHead ItemAt(size_t index) const;
  Key ItemKey(size_t index) const;
  // Index of the first item whose key is >= `key` (ItemCount() if none).
  size_t LowerBound(const Key& key) const;
  // The body of an item of this leaf (checked on load to lie inside it).
  ByteView Body(const ItemHead& item) const { return Bytes().Slice(item.location, item.length).value_or(ByteView()); }

  // Bytes held, for the cache's budget.
  size_t Footprint() const;

  // Checks and decodes block `block` (bytes of one block). Corrupt when a
  // count, location or length leaves the block, keys are out of order or the
  // level is outside 1..maxLevel. Child pointers are checked where they are
  // followed (Tree::Fetch): a bad pointer fails the searches that pass
  // through it, and a walk that meets it stops there with the error.
  static Result<std::shared_ptr<const Node>> Parse(uint32_t block, std::unique_ptr<uint8_t[]> bytes, size_t size,
                                                   uint16_t maxLevel);

  // An internal node built in memory (a salvaged tree's index): `keys`
  // strictly ascending, one child more than keys.
  static std::shared_ptr<const Node> Index(uint16_t level, std::vector<Key> keys, std::vector<uint32_t> children);

 private:
  ByteView Bytes() const { return ByteView(bytes_.get(), size_); }
  ByteView HeadOf(size_t index) const;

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
