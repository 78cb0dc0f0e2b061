// The S+tree: nodes fetched through the cache and checked on the way down
// (each child exactly one level below its parent), and a cursor that walks
// the items of the whole key space in order, leaf after leaf, through its
// path stack rather than a new search from the root for every item.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "format/fs_areas.h"
#include "format/superblock.h"
#include "io/byte_source.h"
#include "tree/node.h"
#include "tree/node_cache.h"

namespace pelidor {

// A structure: the source, its super block and the node cache. It starts
// and holds no thread; whoever reads through it from several threads at
// once may (the cache is shared and locked).
class Tree {
 public:
  Tree(SourcePtr source, const SuperBlock& sb, size_t cacheBytes);

  const SuperBlock& super() const { return sb_; }
  // The blocks the file system keeps for itself, which hold no file data.
  const FsAreas& areas() const { return areas_; }
  const ByteSource& source() const { return *source_; }
  uint16_t rootLevel() const { return served_ ? uint16_t{2} : static_cast<uint16_t>(sb_.treeHeight - 1); }

  // Node `block`, which must be a tree node of exactly `level`.
  Result<NodeRef> Fetch(uint32_t block, uint16_t level) const;
  // The root, which every search starts from: kept apart from the cache
  // once PinRoot has read it.
  Result<NodeRef> Root() const { return root_ != nullptr ? Result<NodeRef>(root_) : Fetch(sb_.rootBlock, rootLevel()); }
  Status PinRoot();

  // Salvage: searches start at `root`, a level-2 index built in memory
  // whose children are leaves, or kLostChild where no sound leaf is known to
  // hold the keys (fetching it is Corrupt, so a read there fails).
  static constexpr uint32_t kLostChild = 0xFFFFFFFFu;
  void Serve(NodeRef root) {
    root_ = std::move(root);
    served_ = true;
  }

 private:
  SourcePtr source_;
  SuperBlock sb_;
  FsAreas areas_;
  mutable NodeCache cache_;
  NodeRef root_;
  bool served_ = false;
};

// A position at one item of the tree, or at the end. Not thread-safe; one
// per walk.
class Cursor {
 public:
  explicit Cursor(const Tree& tree) : tree_(tree) {}

  // To the first item whose key is >= `key` (possibly in a later leaf).
  Status Seek(const Key& key);
  // To the last item whose key is <= `key`, found in the leaf whose range
  // holds `key` (never by reading the leaf to its right, so damage there
  // cannot reach what lies at or below `key`); only when that leaf holds
  // nothing at or below `key` is the leaf to its left read. If there is no
  // such item, to the first item of that leaf.
  Status SeekFloor(const Key& key);
  // As SeekFloor, but when `key` lies in the range of the leaf the cursor
  // is at (as the path it came down delimits it), that leaf alone is
  // searched: walks through neighbouring keys, such as the stat data of a
  // directory's entries, then cost a search in one node each.
  Status SeekFloorNear(const Key& key);
  // One item on; keys must strictly grow (a damaged tree is Corrupt, never
  // a loop).
  Status Next();
  // As Next, but a further leaf whose keys all lie at or past `limit` (as
  // the delimiting key above it says) is not read: the cursor ends instead.
  // A walk over one object's items passes its own end this way without
  // touching the neighbour's leaf.
  Status NextBefore(const Key& limit);
  // One item back; false result at the first item (the cursor stays put).
  Result<bool> Prev();
  // After a Seek, SeekFloor, Next, NextBefore or Prev that failed on a node
  // below the root (unreadable, damaged, or not following the leaf before
  // it): the lowest key past that node's span, as the nodes above it
  // delimit it, so that a walk can go on (Seek) past the failed block alone.
  // nullopt when the root failed or the span reaches the end of the keys.
  std::optional<Key> PastFailedNode() const;

  // The key the current item lies below: the next item's in its leaf, or
  // the leaf's right delimiter as the path gives it (nullopt in the last
  // leaf). What an item holds past it is not the item's.
  std::optional<Key> BoundAbove() const;

  bool AtEnd() const { return leaf_ == nullptr || index_ >= leaf_->ItemCount(); }
  ItemHead item() const { return leaf_->ItemAt(index_); }
  ByteView body() const { return leaf_->Body(item()); }

 private:
  struct Level {
    NodeRef node;
    size_t child = 0;
  };
  // The internal nodes from the root down: at most one per level above the
  // leaves, since each child is exactly one level below its parent. Held
  // inline, so that a search allocates nothing.
  class Path {
   public:
    bool empty() const { return size_ == 0; }
    Level& back() { return levels_[size_ - 1]; }
    const Level& back() const { return levels_[size_ - 1]; }
    void push_back(Level level) { levels_[size_++] = std::move(level); }
    void pop_back() { levels_[--size_] = Level{}; }
    void clear() {
      while (size_ > 0) pop_back();
    }
    const Level* begin() const { return levels_.data(); }
    const Level* end() const { return levels_.data() + size_; }

   private:
    std::array<Level, kMaxTreeHeight> levels_;
    size_t size_ = 0;
  };
  // From the root down to the leaf whose range holds `key`, at the first
  // item >= `key` there (possibly past the leaf's last).
  Status Descend(const Key& key);
  // The floor of `key` once the cursor is at the leaf whose range holds it.
  Status Floor(const Key& key);
  // Whether the path leads to the current leaf and delimits a range that
  // holds `key`.
  bool LeafHolds(const Key& key) const;
  // The lowest key the next leaf may hold (the nearest delimiting key to
  // the right); false when this is the last leaf.
  bool RightDelimiter(Key& key) const;
  // From `node` down to a leaf, always through the first (or last) child.
  Status DescendEdge(NodeRef node, bool first);
  // To the next (or previous) leaf through the path stack; `moved` is false
  // when there is none.
  Status StepLeaf(bool forward, bool& moved);
  // The range the path delimits for the node path_.back() points at: null
  // where it is open.
  void Delimiters(const Key*& low, const Key*& high) const;
  // Fetches the child path_.back() points at and checks that its keys lie
  // within the delimiting keys above it.
  Result<NodeRef> FetchChild() const;

  const Tree& tree_;
  Path path_;
  NodeRef leaf_;
  size_t index_ = 0;
};

}  // namespace pelidor
