#include "tree/tree.h"

namespace pelidor {

Tree::Tree(SourcePtr source, const SuperBlock& sb, size_t cacheBytes)
    : source_(std::move(source)), sb_(sb), areas_(sb), cache_(cacheBytes) {}

Result<NodeRef> Tree::Fetch(uint32_t block, uint16_t level) const {
  if (served_ && block == kLostChild) return Error::Corrupt;
  if (block == 0 || block >= sb_.blockCount) return Error::OutOfRange;
  // The boot area, the super block, the bitmaps and the journal hold no node.
  if (!areas_.Usable(block)) return Error::Corrupt;
  NodeRef node = cache_.Find(block);
  if (node == nullptr) {
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[sb_.blockSize]);  // no zeroing: every byte is read
    if (Status read = source_->ReadAt(uint64_t{block} * sb_.blockSize, bytes.get(), sb_.blockSize); !read)
      return read.error();
    Result<NodeRef> parsed = Node::Parse(block, std::move(bytes), sb_.blockSize, rootLevel());
    if (!parsed) return parsed.error();
    node = std::move(*parsed);
    cache_.Insert(node);
  }
  if (node->level() != level) return Error::Corrupt;
  // Only an empty tree has an empty leaf, as its root; elsewhere one would
  // let a damaged tree be walked without progress.
  if (node->IsLeaf() && node->ItemCount() == 0 && block != sb_.rootBlock) return Error::Corrupt;
  return node;
}

Status Tree::PinRoot() {
  Result<NodeRef> root = Fetch(sb_.rootBlock, rootLevel());
  if (!root) return root.error();
  root_ = std::move(*root);
  return {};
}

void Cursor::Delimiters(const Key*& low, const Key*& high) const {
  // Child i holds keys in [K[i-1], K[i]), narrowed by every level above.
  for (const Level& level : path_) {
    const std::vector<Key>& keys = level.node->keys();
    if (level.child > 0) low = &keys[level.child - 1];
    if (level.child < keys.size()) high = &keys[level.child];
  }
}

Result<NodeRef> Cursor::FetchChild() const {
  const Level& parent = path_.back();
  Result<NodeRef> child = tree_.Fetch(parent.node->children()[parent.child], static_cast<uint16_t>(parent.node->level() - 1));
  if (!child) return child;
  const Key* low = nullptr;
  const Key* high = nullptr;
  Delimiters(low, high);
  const Node& n = **child;
  size_t count = n.IsLeaf() ? n.ItemCount() : n.keys().size();
  if (count != 0) {
    const Key first = n.IsLeaf() ? n.ItemKey(0) : n.keys().front();
    const Key last = n.IsLeaf() ? n.ItemKey(count - 1) : n.keys().back();
    if ((low != nullptr && first < *low) || (high != nullptr && !(last < *high))) return Error::Corrupt;
  }
  return child;
}

Status Cursor::DescendEdge(NodeRef node, bool first) {
  for (;;) {
    if (node->IsLeaf()) {
      leaf_ = std::move(node);
      index_ = first || leaf_->ItemCount() == 0 ? 0 : leaf_->ItemCount() - 1;
      return {};
    }
    size_t child = first ? 0 : node->children().size() - 1;
    path_.push_back({std::move(node), child});
    Result<NodeRef> next = FetchChild();
    if (!next) return next.error();
    node = std::move(*next);
  }
}

Status Cursor::Descend(const Key& key) {
  path_.clear();
  leaf_ = nullptr;
  Result<NodeRef> node = tree_.Root();
  if (!node) return node.error();
  NodeRef n = std::move(*node);
  while (!n->IsLeaf()) {
    size_t child = n->ChildFor(key);
    path_.push_back({std::move(n), child});
    Result<NodeRef> next = FetchChild();
    if (!next) return next.error();
    n = std::move(*next);
  }
  leaf_ = std::move(n);
  index_ = leaf_->LowerBound(key);
  return {};
}

Status Cursor::Seek(const Key& key) {
  if (Status s = Descend(key); !s) return s;
  if (index_ < leaf_->ItemCount()) return {};
  // Every key here is smaller: the answer is the first item of a later leaf.
  bool moved = false;
  for (;;) {
    Status step = StepLeaf(true, moved);
    if (!step) return step;
    if (!moved) {
      leaf_ = nullptr;  // past the last leaf
      return {};
    }
    if (leaf_->ItemCount() != 0) return {};
  }
}

Status Cursor::SeekFloor(const Key& key) {
  if (Status s = Descend(key); !s) return s;
  return Floor(key);
}

Status Cursor::SeekFloorNear(const Key& key) {
  if (!LeafHolds(key)) return SeekFloor(key);
  index_ = leaf_->LowerBound(key);
  return Floor(key);
}

bool Cursor::LeafHolds(const Key& key) const {
  // A path emptied by a step past the first or last leaf no longer says
  // where the leaf lies; a step that failed midway points elsewhere.
  if (leaf_ == nullptr || path_.empty()) return false;
  const Level& parent = path_.back();
  if (parent.node->children()[parent.child] != leaf_->block()) return false;
  const Key* low = nullptr;
  const Key* high = nullptr;
  Delimiters(low, high);
  return (low == nullptr || !(key < *low)) && (high == nullptr || key < *high);
}

Status Cursor::Floor(const Key& key) {
  const size_t count = leaf_->ItemCount();
  if (count == 0) {  // only an empty tree's root
    leaf_ = nullptr;
    return {};
  }
  if (index_ < count && leaf_->ItemKey(index_) == key) return {};
  if (index_ > 0) {
    --index_;
    return {};
  }
  // Nothing here is <= key: the last item of a leaf to the left, if any
  // (Prev leaves the cursor at this leaf's first item when there is none).
  Result<bool> back = Prev();
  if (!back) return back.error();
  return {};
}

bool Cursor::RightDelimiter(Key& key) const {
  for (const Level* level = path_.end(); level != path_.begin();) {
    --level;
    if (level->child < level->node->keys().size()) {
      key = level->node->keys()[level->child];
      return true;
    }
  }
  return false;
}

Status Cursor::StepLeaf(bool forward, bool& moved) {
  moved = false;
  Key edge{};
  bool haveEdge = leaf_ != nullptr && leaf_->ItemCount() != 0;
  if (haveEdge) edge = leaf_->ItemKey(forward ? leaf_->ItemCount() - 1 : 0);
  // Pop to the lowest ancestor that has a sibling on this side.
  while (!path_.empty()) {
    Level& top = path_.back();
    bool hasSibling = forward ? top.child + 1 < top.node->children().size() : top.child > 0;
    if (hasSibling) break;
    path_.pop_back();
  }
  if (path_.empty()) return {};
  Level& top = path_.back();
  top.child = forward ? top.child + 1 : top.child - 1;
  Result<NodeRef> child = FetchChild();
  if (!child) return child.error();
  if (Status s = DescendEdge(std::move(*child), forward); !s) return s;
  if (haveEdge && leaf_->ItemCount() != 0) {
    const Key first = leaf_->ItemKey(forward ? 0 : leaf_->ItemCount() - 1);
    if (forward ? !(edge < first) : !(first < edge)) return Error::Corrupt;
  }
  moved = true;
  return {};
}

Status Cursor::Next() {
  if (AtEnd()) return {};
  if (++index_ < leaf_->ItemCount()) return {};
  for (;;) {
    bool moved = false;
    if (Status s = StepLeaf(true, moved); !s) return s;
    if (!moved) {
      leaf_ = nullptr;
      return {};
    }
    if (leaf_->ItemCount() != 0) {
      index_ = 0;
      return {};
    }
  }
}

Status Cursor::NextBefore(const Key& limit) {
  if (AtEnd()) return {};
  if (index_ + 1 >= leaf_->ItemCount()) {
    Key next;
    if (!RightDelimiter(next) || !(next < limit)) {
      leaf_ = nullptr;
      return {};
    }
  }
  return Next();
}

std::optional<Key> Cursor::BoundAbove() const {
  if (AtEnd()) return std::nullopt;
  if (index_ + 1 < leaf_->ItemCount()) return leaf_->ItemKey(index_ + 1);
  Key next;
  if (!RightDelimiter(next)) return std::nullopt;
  return next;
}

std::optional<Key> Cursor::PastFailedNode() const {
  // Every failure leaves the path's last level at the child that failed.
  if (path_.empty()) return std::nullopt;
  const Key* low = nullptr;
  const Key* high = nullptr;
  Delimiters(low, high);
  if (high == nullptr) return std::nullopt;
  return *high;
}

Result<bool> Cursor::Prev() {
  if (leaf_ == nullptr) return false;
  if (index_ > 0 && index_ <= leaf_->ItemCount()) {
    --index_;
    return true;
  }
  // Remember where we stand, in case there is nothing before.
  Path savedPath = path_;
  NodeRef savedLeaf = leaf_;
  size_t savedIndex = index_;
  for (;;) {
    bool moved = false;
    if (Status s = StepLeaf(false, moved); !s) return s.error();
    if (!moved) {
      path_ = std::move(savedPath);
      leaf_ = std::move(savedLeaf);
      index_ = savedIndex;
      return false;
    }
    if (leaf_->ItemCount() != 0) {
      index_ = leaf_->ItemCount() - 1;
      return true;
    }
  }
}

}  // namespace pelidor
