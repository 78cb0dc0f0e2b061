#include "node.h"

#include <algorithm>

#include "endian.h"
#include "layout.h"

namespace pelidor {
namespace {

Item DecodeItemHead(const uint8_t* h) {
  Item item;
  item.count = Le16(h + 16);
  item.length = Le16(h + 18);
  item.location = Le16(h + 20);
  item.version = Le16(h + 22);
  item.key = DecodeItemKey(h, item.version);
  return item;
}

const uint8_t* HeadAt(const uint8_t* block, size_t index) {
  return block + disk::kBlockHeadSize + index * disk::kItemHeadSize;
}

}  // namespace

size_t Node::ChildFor(const Key& key) const {
  return static_cast<size_t>(std::upper_bound(keys_.begin(), keys_.end(), key) - keys_.begin());
}

Item Node::ItemAt(size_t index) const { return DecodeItemHead(HeadAt(bytes_.get(), index)); }

Key Node::ItemKey(size_t index) const {
  const uint8_t* h = HeadAt(bytes_.get(), index);
  return DecodeItemKey(h, Le16(h + 22));
}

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
  return sizeof(Node) + size_ + keys_.capacity() * sizeof(Key) + children_.capacity() * sizeof(uint32_t);
}

Result<NodeRef> Node::Parse(uint32_t block, std::unique_ptr<uint8_t[]> bytes, size_t bs, uint16_t maxLevel) {
  if (bs < disk::kBlockHeadSize) return Error::Corrupt;
  const uint8_t* b = bytes.get();
  auto node = std::make_shared<Node>();
  node->block_ = block;
  node->level_ = Le16(b);
  const size_t n = Le16(b + 2);
  if (node->level_ < disk::kLeafLevel || node->level_ > maxLevel) return Error::Corrupt;

  if (node->level_ == disk::kLeafLevel) {
    if (disk::kBlockHeadSize + n * disk::kItemHeadSize > bs) return Error::Corrupt;
    const size_t bodiesStart = disk::kBlockHeadSize + n * disk::kItemHeadSize;
    Key previous{};
    for (size_t i = 0; i < n; ++i) {
      Item item = DecodeItemHead(HeadAt(b, i));
      if (item.length == 0 || item.location < bodiesStart || size_t{item.location} + item.length > bs) return Error::Corrupt;
      if (i > 0 && !(previous < item.key)) return Error::Corrupt;
      previous = item.key;
    }
    node->itemCount_ = n;
    node->size_ = bs;
    node->bytes_ = std::move(bytes);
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
    for (size_t i = 0; i <= n; ++i) node->children_.push_back(Le32(c + i * disk::kDiskChildSize));
    // Fully decoded: the block's bytes are not kept.
  }
  return NodeRef(std::move(node));
}

}  // namespace pelidor
