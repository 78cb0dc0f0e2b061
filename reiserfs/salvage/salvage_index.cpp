#include "salvage/salvage_index.h"

#include <algorithm>
#include <map>
#include <optional>

#include "format/layout.h"
#include "format/stat_data.h"
#include "salvage/survey.h"

namespace pelidor {
namespace {

// What the ends of a kept leaf say about its neighbours.
struct Kept {
  LeafChoice leaf;
  uint64_t lastBytes = 0;  // file bytes the last item covers (body items)
  Key reach;               // the last item's key at the last offset it covers
};

bool IsBody(ItemType type) { return type == ItemType::Direct || type == ItemType::Indirect; }

// The last cookie of a directory item's leading entries that a listing
// serves (heads inside the body, cookies growing from the item's key), so
// that a search for a cookie inside the item finds it; its key otherwise.
uint64_t LastCookie(const ItemHead& item, ByteView body) {
  const size_t headsEnd = size_t{item.count} * disk::kDirEntryHeadSize;
  uint64_t last = item.key.offset;
  if (!body.Contains(0, headsEnd)) return last;
  size_t end = body.size();
  for (size_t i = 0; i < item.count; ++i) {
    const ByteView h = *body.Slice(i * disk::kDirEntryHeadSize, disk::kDirEntryHeadSize);
    const size_t location = PELIDOR_FIELD(h, disk::DirEntryHead, location);
    const uint32_t cookie = PELIDOR_FIELD(h, disk::DirEntryHead, offset);
    if (location < headsEnd || location >= end || (i == 0 ? cookie != item.key.offset : cookie <= last)) break;
    last = cookie;
    end = location;
  }
  return last;
}

// The smallest key above `key`: nothing can lie strictly between them.
Key Successor(const Key& key) {
  Key next = key;
  next.type = static_cast<ItemType>(static_cast<uint8_t>(key.type) + 1);
  return next;
}

// Looks for the stat item in this one leaf. An object whose stat item sits in another leaf gives
// no ctime here, nor does one that fails to read or decode; the tie then goes to the block number
// rule.
std::optional<uint32_t> CtimeIn(const Tree& tree, uint32_t block, const Key& of) {
  Result<NodeRef> leaf = tree.Fetch(block, 1);
  if (!leaf) return std::nullopt;
  const Key want{of.dirId, of.objectId, 0, ItemType::StatData};
  const size_t at = (*leaf)->LowerBound(want);
  if (at >= (*leaf)->ItemCount() || (*leaf)->ItemKey(at) != want) return std::nullopt;
  const ItemHead item = (*leaf)->ItemAt(at);
  Result<ObjectStat> stat = DecodeStatData({of.dirId, of.objectId}, item, (*leaf)->Body(item));
  if (!stat) return std::nullopt;
  return stat->ctime;
}

class IndexBuilder {
 public:
  IndexBuilder(const Tree& tree, size_t indexBytes) : tree_(tree), indexBytes_(indexBytes) {}

  SalvageIndex Run() {
    Survey survey = SurveyLeaves(tree_);
    index_.report = std::move(survey.report);
    index_.report.active = true;
    ResolveTies(survey.leaves);
    Census();
    Build();
    return std::move(index_);
  }

 private:
  SalvageReport& report() { return index_.report; }

  // Whether keys first..last meet the range a reached leaf holds by the
  // delimiting keys above it: the surviving tree says what lies there, so
  // any other leaf's keys in it are stale.
  bool InReachedRange(const Key& first, const Key& last) const {
    auto it = std::partition_point(reached_.begin(), reached_.end(),
                                   [&](const LeafChoice& r) { return r.hasHigh && !(first < r.high); });
    return it != reached_.end() && (!it->hasLow || !(last < it->low));
  }

  // Leaves come in order of trust (reached, used, free; by block within
  // each); one is kept unless its keys meet a kept leaf's. A later leaf
  // wins only by a later ctime of the object where the two meet.
  void ResolveTies(std::vector<LeafChoice>& leaves) {
    std::stable_sort(leaves.begin(), leaves.end(), [](const LeafChoice& a, const LeafChoice& b) {
      if (a.origin != b.origin) return a.origin < b.origin;
      return a.origin != LeafOrigin::Tree && a.block < b.block;
    });
    for (const LeafChoice& leaf : leaves)
      if (leaf.origin == LeafOrigin::Tree) reached_.push_back(leaf);  // in key order, as walked
    std::map<Key, LeafChoice> kept;  // by first key; ranges disjoint
    for (const LeafChoice& leaf : leaves) {
      if (leaf.origin != LeafOrigin::Tree && InReachedRange(leaf.first, leaf.last)) {
        ++report().rejectedByTies;
        ++report().tiesByTree;
        continue;
      }
      auto after = kept.upper_bound(leaf.last);
      auto from = after;
      while (from != kept.begin() && !(std::prev(from)->second.last < leaf.first)) --from;
      if (from == after) {
        kept.emplace(leaf.first, leaf);
        continue;
      }
      ++report().rejectedByTies;
      const LeafChoice& other = from->second;
      if (other.origin != leaf.origin) {
        ++(other.origin == LeafOrigin::Tree ? report().tiesByTree : report().tiesByUsed);
        continue;
      }
      const Key& meet = std::max(leaf.first, other.first);
      std::optional<uint32_t> mine = CtimeIn(tree_, leaf.block, meet);
      std::optional<uint32_t> theirs = CtimeIn(tree_, other.block, meet);
      if (mine && theirs && *mine != *theirs) {
        ++report().tiesByCtime;
        if (*mine > *theirs && std::next(from) == after) {
          kept.erase(from);
          kept.emplace(leaf.first, leaf);
        }
        continue;
      }
      ++report().tiesByBlock;
    }
    for (auto& [first, leaf] : kept) kept_.push_back({leaf, 0, leaf.last});
  }

  // What the kept leaves hold of each object, leaf by leaf in key order.
  void Census() {
    const uint64_t bs = tree_.super().blockSize;
    std::vector<Kept> readable;
    for (Kept& k : kept_) {
      Result<NodeRef> fetched = tree_.Fetch(k.leaf.block, 1);
      if (!fetched) {
        ++report().blocksUnreadable;
        continue;
      }
      const Node& leaf = **fetched;
      for (size_t i = 0; i < leaf.ItemCount(); ++i) {
        const ItemHead item = leaf.ItemAt(i);
        const ObjectKey key{item.key.dirId, item.key.objectId};
        if (index_.objects.empty() || !(index_.objects.back().key == key)) index_.objects.push_back({key});
        SalvagedObject& object = index_.objects.back();
        uint64_t bytes = 0;
        switch (item.key.type) {
          case ItemType::StatData:
            if (Result<ObjectStat> stat = DecodeStatData(key, item, leaf.Body(item)); stat) {
              object.hasStat = true;
              object.mode = stat->mode;
              object.size = stat->size;
            }
            break;
          case ItemType::Directory:
            object.hasDirectoryItems = true;
            object.directoryBytes += item.length;
            break;
          case ItemType::Direct:
          case ItemType::Indirect:
            bytes = item.key.type == ItemType::Direct ? item.length : uint64_t{item.length} / 4 * bs;
            if (item.key.offset - 1 != object.bodyEnd) object.bodyContiguous = false;
            object.bodyEnd = item.key.offset - 1 + bytes;
            break;
          default: break;
        }
        if (i + 1 == leaf.ItemCount()) {
          k.lastBytes = bytes;
          k.reach = item.key;
          if (item.key.type == ItemType::Directory) k.reach.offset = LastCookie(item, leaf.Body(item));
          if (bytes != 0) k.reach.offset = item.key.offset + bytes - 1;
        }
      }
      readable.push_back(k);
    }
    kept_ = std::move(readable);
  }

  const SalvagedObject* Object(const Key& key) const {
    const ObjectKey want = key.Object();
    auto it = std::lower_bound(index_.objects.begin(), index_.objects.end(), want,
                               [](const SalvagedObject& o, const ObjectKey& k) { return o.key < k; });
    return it != index_.objects.end() && it->key == want ? &*it : nullptr;
  }

  // Every item of the object is among the kept leaves.
  bool Complete(const Key& key) const {
    const SalvagedObject* object = Object(key);
    if (object == nullptr || !object->hasStat) return false;
    switch (ModeType(object->mode)) {
      case kModeDirectory: return object->directoryBytes == object->size;
      case kModeRegular:
      case kModeSymlink: return object->bodyContiguous && object->bodyEnd >= object->size;
      default: return true;
    }
  }

  // The keys a kept leaf answers for: a reached leaf all that the
  // delimiting keys above it give it (a search the normal tree would end
  // in it ends in it here too), another its own keys.
  static bool Delimited(const LeafChoice& leaf, bool high) {
    return leaf.origin == LeafOrigin::Tree && (high ? leaf.hasHigh : leaf.hasLow);
  }
  static Key LowOf(const LeafChoice& leaf) { return Delimited(leaf, false) ? leaf.low : leaf.first; }
  // A leaf's last item answers for the offsets it covers past its key.
  static Key EndOf(const Kept& k) { return Delimited(k.leaf, true) ? k.leaf.high : Successor(k.reach); }

  // Whether keys may have been lost between two neighbouring kept leaves.
  bool Continues(const Kept& a, const Kept& c) const {
    if (!(EndOf(a) < LowOf(c.leaf))) return true;
    const Key& last = a.leaf.last;
    const Key& first = c.leaf.first;
    if (last.SameObject(first.dirId, first.objectId)) {
      if (last.type == ItemType::StatData && first.offset == 1) return true;
      if (IsBody(last.type) && IsBody(first.type) && first.offset == last.offset + a.lastBytes) return true;
      const SalvagedObject* object = Object(last);
      return object != nullptr && IsDirectoryMode(object->mode) && Complete(last);
    }
    return first.type == ItemType::StatData && Complete(last);
  }

  // Nothing is lost before the first kept leaf when the tree's leftmost
  // leaf survived or it starts with an object; after the last one when it
  // is the rightmost or its last object is whole.
  bool OpenBefore(const LeafChoice& leaf) const {
    return (leaf.origin == LeafOrigin::Tree && !leaf.hasLow) || leaf.first.type == ItemType::StatData;
  }
  bool OpenAfter(const LeafChoice& leaf) const {
    return (leaf.origin == LeafOrigin::Tree && !leaf.hasHigh) || Complete(leaf.last);
  }

  void Build() {
    const size_t entryBytes = sizeof(Key) + sizeof(uint32_t);
    size_t room = indexBytes_ / entryBytes;
    std::vector<Key> keys;
    std::vector<uint32_t> children;
    // Reserved once, so that growth never takes more than the cap.
    const size_t most = std::min(room, 2 * kept_.size() + 2);
    keys.reserve(most);
    children.reserve(most);
    auto lost = [&](const Key* low) {
      if (low != nullptr) keys.push_back(*low);
      children.push_back(Tree::kLostChild);
      ++report().lostSpans;
    };
    if (kept_.empty() || !OpenBefore(kept_.front().leaf)) lost(nullptr);
    size_t indexed = 0;
    for (; indexed < kept_.size(); ++indexed) {
      const Kept& k = kept_[indexed];
      if (children.size() + 2 > room) {
        report().incomplete = true;
        break;
      }
      if (indexed > 0 && !Continues(kept_[indexed - 1], k)) {
        const Key low = EndOf(kept_[indexed - 1]);
        lost(&low);
      }
      // Index keys only grow: a leaf's own range starts past what the
      // child before it covers.
      if (!children.empty()) keys.push_back(keys.empty() ? LowOf(k.leaf) : std::max(keys.back(), LowOf(k.leaf)));
      children.push_back(k.leaf.block);
    }
    if (indexed > 0 && (report().incomplete || !OpenAfter(kept_[indexed - 1].leaf))) {
      const Key low = EndOf(kept_[indexed - 1]);
      lost(&low);
    }
    report().leavesIndexed = indexed;
    report().indexBytes = keys.capacity() * sizeof(Key) + children.capacity() * sizeof(uint32_t);
    index_.root = Node::Index(2, std::move(keys), std::move(children));
  }

  const Tree& tree_;
  const size_t indexBytes_;
  std::vector<LeafChoice> reached_;  // the leaves the surviving tree reaches, in key order
  std::vector<Kept> kept_;
  SalvageIndex index_;
};

}  // namespace

SalvageIndex BuildSalvageIndex(const Tree& tree, size_t indexBytes) { return IndexBuilder(tree, indexBytes).Run(); }

std::optional<Key> PastLostSpan(const Node& root, const Key& key) {
  size_t child = root.ChildFor(key);
  const std::vector<uint32_t>& children = root.children();
  // A reached leaf answers for keys past its last item up to its delimiting
  // key, so a walk that ran out of it may have stepped into the span after.
  if (children[child] != Tree::kLostChild && child + 1 < children.size() && children[child + 1] == Tree::kLostChild)
    ++child;
  if (children[child] != Tree::kLostChild || child >= root.keys().size()) return std::nullopt;
  return root.keys()[child];
}

}  // namespace pelidor
