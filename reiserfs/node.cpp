/*
 * Turns the raw bytes of one tree block into a Node and answers key searches over it. Parse does
 * all the checking once, so the binary searches can rely on strictly ascending keys and Body on
 * ranges that stay inside the block. A leaf keeps its bytes because item bodies are served out of
 * them; an internal node keeps only its decoded keys and children.
 */
#include "node.h"

#include <algorithm>

#include "endian.h"
#include "layout.h"

namespace pelidor {

// A key equal to a separator goes to its right: with keys 10 and 20, key 5 gives child 0, key 10
// child 1 and key 25 child 2.
size_t Node::ChildFor(const Key& key) const {
  return static_cast<size_t>(std::upper_bound(keys_.begin(), keys_.end(), key) - keys_.begin());
}

size_t Node::LowerBound(const Key& key) const {
  auto it = std::lower_bound(items_.begin(), items_.end(), key, [](const Item& item, const Key& k) { return item.key < k; });
  return static_cast<size_t>(it - items_.begin());
}

// Counts capacity rather than size, since that is what the vectors actually hold allocated.
size_t Node::Footprint() const {
  return sizeof(Node) + bytes_.capacity() + keys_.capacity() * sizeof(Key) + children_.capacity() * sizeof(uint32_t) +
         items_.capacity() * sizeof(Item);
}

Result<NodeRef> Node::Parse(uint32_t block, std::vector<uint8_t> bytes, uint16_t maxLevel, uint32_t blockCount) {
  const size_t bs = bytes.size();
  if (bs < disk::kBlockHeadSize) return Error::Corrupt;
  auto node = std::make_shared<Node>();
  node->block_ = block;
  node->level_ = Le16(bytes.data());
  const size_t n = Le16(bytes.data() + 2);
  if (node->level_ < disk::kLeafLevel || node->level_ > maxLevel) return Error::Corrupt;
  const uint8_t* b = bytes.data();

  if (node->level_ == disk::kLeafLevel) {
    if (disk::kBlockHeadSize + n * disk::kItemHeadSize > bs) return Error::Corrupt;
    const size_t bodiesStart = disk::kBlockHeadSize + n * disk::kItemHeadSize;
    node->items_.reserve(n);
    for (size_t i = 0; i < n; ++i) {
      const uint8_t* h = b + disk::kBlockHeadSize + i * disk::kItemHeadSize;
      Item item;
      item.count = Le16(h + 16);
      item.length = Le16(h + 18);
      item.location = Le16(h + 20);
      item.version = Le16(h + 22);
      item.key = DecodeItemKey(h, item.version);
      if (item.length == 0 || item.location < bodiesStart || size_t{item.location} + item.length > bs) return Error::Corrupt;
      // Strictly ascending, so a duplicate key is refused as well; LowerBound depends on this
      // order.
      if (!node->items_.empty() && !(node->items_.back().key < item.key)) return Error::Corrupt;
      node->items_.push_back(item);
    }
  } else {
    if (disk::kBlockHeadSize + n * disk::kKeySize + (n + 1) * disk::kDiskChildSize > bs) return Error::Corrupt;
    node->keys_.reserve(n);
    node->children_.reserve(n + 1);
    for (size_t i = 0; i < n; ++i) {
      Key key = DecodeKeyGuessed(b + disk::kBlockHeadSize + i * disk::kKeySize);
      if (!node->keys_.empty() && !(node->keys_.back() < key)) return Error::Corrupt;
      node->keys_.push_back(key);
    }
    const uint8_t* c = b + disk::kBlockHeadSize + n * disk::kKeySize;
    for (size_t i = 0; i <= n; ++i) {
      uint32_t child = Le32(c + i * disk::kDiskChildSize);
      // Refusing the node's own number stops a descent from looping on this block; longer cycles
      // are not detected here.
      if (child == 0 || child >= blockCount || child == block) return Error::Corrupt;
      node->children_.push_back(child);
    }
    bytes.clear();
    bytes.shrink_to_fit();  // an internal node is fully decoded; keep no copy
  }
  node->bytes_ = std::move(bytes);
  return NodeRef(std::move(node));
}

}  // namespace pelidor
