/*
 * Decodes one block into an immutable Node and answers the key searches made on it. Parse does the
 * checking up front, and the item accessors and searches then rely on it without testing again.
 * Leaves keep their raw bytes and decode heads on demand, while internal nodes live on only as key
 * and child vectors.
 */
#include "tree/node.h"

#include <algorithm>

#include "format/layout.h"
#include "format/leaf_heads.h"

namespace pelidor {
// A key equal to a separator belongs to the child on its right: with keys 10 and 20, 5 gives child
// 0, 10 gives 1 and 20 gives 2.
size_t Node::ChildFor(const Key& key) const {
  return static_cast<size_t>(std::upper_bound(keys_.begin(), keys_.end(), key) - keys_.begin());
}

// Parse checked that every head of a kept leaf lies inside it: the head of
// an index below ItemCount() needs no second check, and searches run here.
ByteView Node::HeadOf(size_t index) const {
  return ByteView(bytes_.get() + disk::kBlockHeadSize + index * disk::kItemHeadSize, disk::kItemHeadSize);
}

ItemHead Node::ItemAt(size_t index) const { return DecodeItemHead(HeadOf(index)); }

Key Node::ItemKey(size_t index) const { return DecodeItemHeadKey(HeadOf(index)); }

// Binary search over [low, high) that decodes one head per probe and needs ascending keys. With
// items 10, 20, 30 and key 20, high drops to 1, then low rises to 1, the result.
size_t Node::LowerBound(const Key& key) const {
  size_t low = 0, high = itemCount_;
  while (low < high) {
    size_t mid = low + (high - low) / 2;
    if (ItemKey(mid) < key) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  return low;
}

size_t Node::Footprint() const {
  // Capacity is counted because that is what the vectors really hold; size_ stays 0 for internal
  // nodes.
  return sizeof(Node) + size_ + keys_.capacity() * sizeof(Key) + children_.capacity() * sizeof(uint32_t);
}

Result<NodeRef> Node::Parse(uint32_t block, std::unique_ptr<uint8_t[]> bytes, size_t bs, uint16_t maxLevel) {
  const ByteView b(bytes.get(), bs);
  if (!b.Contains(0, disk::kBlockHeadSize)) return Error::Corrupt;
  auto node = std::make_shared<Node>();
  node->block_ = block;
  node->level_ = PELIDOR_FIELD(b, disk::BlockHead, level);
  const size_t n = PELIDOR_FIELD(b, disk::BlockHead, nrItems);
  if (node->level_ < disk::kLeafLevel || node->level_ > maxLevel) return Error::Corrupt;

  if (node->level_ == disk::kLeafLevel) {
    if (!LeafHeadsSound(b, n, BodyPacking::Inside, [](const ItemHead&) { return true; })) return Error::Corrupt;
    node->itemCount_ = n;
    node->size_ = bs;
    node->bytes_ = std::move(bytes);
  } else {
    const size_t childrenStart = disk::kBlockHeadSize + n * disk::kKeySize;
    // Checked before the loops, so each Slice below lies inside the block: 3 keys need room for 4
    // children after them.
    if (!b.Contains(childrenStart, (n + 1) * disk::kDiskChildSize)) return Error::Corrupt;
    node->keys_.reserve(n);
    node->children_.reserve(n + 1);
    for (size_t i = 0; i < n; ++i) {
      Key key = DecodeKeyGuessed(*b.Slice(disk::kBlockHeadSize + i * disk::kKeySize, disk::kKeySize));
      // Strictly ascending, so 10, 20, 20 is refused too; ChildFor's binary search depends on the
      // order.
      if (!node->keys_.empty() && !(node->keys_.back() < key)) return Error::Corrupt;
      node->keys_.push_back(key);
    }
    for (size_t i = 0; i <= n; ++i)
      node->children_.push_back(
          PELIDOR_FIELD(*b.Slice(childrenStart + i * disk::kDiskChildSize, disk::kDiskChildSize), disk::DiskChild, blockNumber));
    // Fully decoded: the block's bytes are not kept.
  }
  return NodeRef(std::move(node));
}

// Nothing is checked here, and block() stays 0 for each node built this way. The level must be
// above 1, or IsLeaf() would take it for a leaf without items.
NodeRef Node::Index(uint16_t level, std::vector<Key> keys, std::vector<uint32_t> children) {
  auto node = std::make_shared<Node>();
  node->level_ = level;
  node->keys_ = std::move(keys);
  node->children_ = std::move(children);
  return node;
}

}  // namespace pelidor
