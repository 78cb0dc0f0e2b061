// What the item heads of a leaf must hold before any of its items is read:
// the rule the tree applies to a leaf its parent names and salvage's scan,
// more strictly, to any block, and the lengths each item type allows.
// Header-only: the tree checks every leaf it reads.
#pragma once

#include <cstddef>

#include "core/byte_view.h"
#include "format/item_head.h"
#include "format/layout.h"

namespace pelidor {

// Where the heads of a leaf of `n` items end and the bodies may begin.
inline size_t LeafHeadsEnd(size_t n) { return disk::kBlockHeadSize + n * disk::kItemHeadSize; }

// The head of item `index` of leaf `block` (empty past the block's end).
inline ByteView ItemHeadBytes(ByteView block, size_t index) {
  return block.Slice(disk::kBlockHeadSize + index * disk::kItemHeadSize, disk::kItemHeadSize).value_or(ByteView());
}

enum class BodyPacking : uint8_t {
  Inside,  // every body inside the block after the heads
  Packed,  // also ending where the body of the item before it begins or below, as written
};

// Whether the `n` heads of leaf `block` are sound: they fit in the block,
// every body is non-empty and placed as `packing` says, the keys strictly
// increase, and `each(item)` accepts every head.
template <typename Each>
bool LeafHeadsSound(ByteView block, size_t n, BodyPacking packing, Each&& each) {
  const size_t headsEnd = LeafHeadsEnd(n);
  if (!block.Contains(0, headsEnd)) return false;
  size_t below = block.size();
  Key previous{};
  for (size_t i = 0; i < n; ++i) {
    const ItemHead item = DecodeItemHead(ItemHeadBytes(block, i));
    if (item.length == 0 || item.location < headsEnd || size_t{item.location} + item.length > below) return false;
    if (i > 0 && !(previous < item.key)) return false;
    if (!each(item)) return false;
    previous = item.key;
    if (packing == BodyPacking::Packed) below = item.location;
  }
  return true;
}

// Body items name file positions from 1: offset 0 is no position.
inline bool BodyOffsetFits(const Key& key) { return key.offset != 0; }
// An indirect item holds whole block pointers.
inline bool IndirectLengthFits(size_t length) { return length % disk::kBlockPointerSize == 0; }

// Whether an item's key and length are what its type allows: stat data at
// offset 0 in one of its two sizes, bodies at a position (an indirect item
// of whole pointers), a directory item with entries whose heads fit it. An
// item of no known type fits none.
inline bool ItemShapeFits(const ItemHead& item) {
  switch (item.key.type) {
    case ItemType::StatData:
      return item.key.offset == 0 && (item.length == disk::kStatDataV1Size || item.length == disk::kStatDataV2Size);
    case ItemType::Indirect: return BodyOffsetFits(item.key) && IndirectLengthFits(item.length);
    case ItemType::Direct: return BodyOffsetFits(item.key);
    case ItemType::Directory:
      return item.count != 0 && size_t{item.count} * disk::kDirEntryHeadSize <= item.length;
    default: return false;
  }
}

}  // namespace pelidor
