#include "fs/directory.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "format/layout.h"

namespace pelidor {
namespace {

using EntryHead = disk::DirEntryHead;

// The name in `span` (the bytes between its location and the previous
// entry's name): a name that fills its span has no terminator; 3.6 pads
// with NULs.
std::string_view NameIn(ByteView span) {
  const void* nul = std::memchr(span.data(), 0, span.size());
  size_t length = nul != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - span.data()) : span.size();
  return span.chars().substr(0, length);
}

// One directory item, checked before any entry of it is used, so that
// listing and lookup read every item by the same rule: entry heads inside
// the body, each name after the heads and below the one before it, cookies
// strictly growing, the first one the item's key (a search by cookie finds
// the item by it), all below `bound`, the key of what follows the item in
// the tree (so cookies grow from item to item too). The rule looks at the
// item and its place alone, never at the items before it, so that a
// listing resumed at any entry reads every item as the whole listing did.
// The entries before the first that breaks the rule are sound and served;
// the item is then damaged, and what it held past them is unknown.
class DirItem {
 public:
  static Result<DirItem> Decode(const ItemHead& item, ByteView body, uint64_t bound) {
    // Every item has a body: an item that announces no entry lost them.
    if (item.count == 0) return Error::Corrupt;
    DirItem decoded(body, item.count);
    const size_t headsEnd = decoded.count_ * disk::kDirEntryHeadSize;
    if (!body.Contains(0, headsEnd)) return Error::Corrupt;
    size_t end = body.size();
    uint64_t last = 0;
    for (; decoded.sound_ < decoded.count_; ++decoded.sound_) {
      const ByteView h = decoded.Head(decoded.sound_);
      const size_t location = PELIDOR_FIELD(h, EntryHead, location);
      const uint32_t cookie = PELIDOR_FIELD(h, EntryHead, offset);
      // Cookies start at 1 and strictly grow.
      if (location < headsEnd || location >= end || cookie <= last || cookie >= bound) break;
      if (decoded.sound_ == 0 && cookie != item.key.offset) break;
      last = cookie;
      end = location;
    }
    return decoded;
  }

  // Entries [0, size()) are sound; damaged() when more were announced.
  size_t size() const { return sound_; }
  bool damaged() const { return sound_ < count_; }
  uint32_t Cookie(size_t i) const { return PELIDOR_FIELD(Head(i), EntryHead, offset); }
  bool Visible(size_t i) const { return (PELIDOR_FIELD(Head(i), EntryHead, state) & disk::kEntryVisible) != 0; }
  RawEntry Entry(size_t i) const {
    const ByteView h = Head(i);
    const size_t location = PELIDOR_FIELD(h, EntryHead, location);
    const size_t end = i == 0 ? body_.size() : PELIDOR_FIELD(Head(i - 1), EntryHead, location);
    RawEntry entry;
    entry.cookie = PELIDOR_FIELD(h, EntryHead, offset);
    entry.target = {PELIDOR_FIELD(h, EntryHead, dirId), PELIDOR_FIELD(h, EntryHead, objectId)};
    entry.name = NameIn(*body_.Slice(location, end - location));
    return entry;
  }
  // The first sound entry whose cookie is >= `cookie` (size() if none):
  // past them cookies need not grow, so a search over every announced
  // entry could land past sound ones a full listing serves.
  size_t LowerBound(uint64_t cookie) const {
    size_t low = 0, high = sound_;
    while (low < high) {
      size_t mid = low + (high - low) / 2;
      if (Cookie(mid) < cookie) {
        low = mid + 1;
      } else {
        high = mid;
      }
    }
    return low;
  }

 private:
  DirItem(ByteView body, size_t count) : body_(body), count_(count) {}
  ByteView Head(size_t i) const {
    return body_.Slice(i * disk::kDirEntryHeadSize, disk::kDirEntryHeadSize).value_or(ByteView());
  }

  ByteView body_;
  size_t count_;
  size_t sound_ = 0;
};

// Calls `visit` for each directory item of `dir` that may hold cookies in
// [from, upTo], in key order, until it returns false. No leaf is read that
// can hold only keys past `upTo` or of another object. Damage does not end
// the walk: a damaged item (after its sound entries were visited), an item
// of the directory whose type names none, a node that fails to read (the
// walk goes on at the next key its parent gives) are passed over, and the
// first such failure is returned once every item that could be reached was
// visited (or the visitor stopped).
Status WalkItems(const Tree& tree, const ObjectKey& dir, uint64_t from, uint64_t upTo,
                 const std::function<bool(const DirItem&)>& visit) {
  const Key start{dir.dirId, dir.objectId, 0, ItemType::StatData};
  const Key limit{dir.dirId, dir.objectId, upTo + 1, ItemType::StatData};
  Status failure;
  auto note = [&](Status s) {
    if (failure) failure = s;
  };
  Cursor cursor(tree);
  // The item holding the first entry at or past `from` starts at or before it.
  Status step = cursor.SeekFloor(Key{dir.dirId, dir.objectId, std::max<uint64_t>(from, 1), ItemType::Any});
  std::optional<Key> reached;  // the last item met, or where the walk last went on
  for (;;) {
    if (!step) {
      note(step);
      // Each resumption lies past all the walk met, so the walk ends.
      std::optional<Key> past = cursor.PastFailedNode();
      if (!past || !(*past < limit) || (reached && !(*reached < *past))) break;
      reached = past;
      step = cursor.Seek(*past);
      continue;
    }
    if (cursor.AtEnd()) break;
    const ItemHead item = cursor.item();
    reached = item.key;
    if (!item.key.SameObject(dir.dirId, dir.objectId)) {
      if (!(item.key < start)) break;
    } else if (item.key.type == ItemType::Directory || item.key.type == ItemType::Unknown ||
               item.key.type == ItemType::Any) {
      if (item.key.offset > upTo) break;
      // A type word that names no item type may have been a directory item.
      Result<DirItem> decoded = Error::Corrupt;
      if (item.key.type == ItemType::Directory) {
        const std::optional<Key> above = cursor.BoundAbove();
        const uint64_t bound = above && above->SameObject(dir.dirId, dir.objectId) ? above->offset : uint64_t{1} << 32;
        decoded = DirItem::Decode(item, cursor.body(), bound);
      }
      if (!decoded) {
        note(decoded.error());
      } else {
        if (!visit(*decoded)) return failure;
        if (decoded->damaged()) note(Error::Corrupt);
      }
    }
    step = cursor.NextBefore(limit);
  }
  return failure;
}

}  // namespace

Status ScanDirectory(const Tree& tree, const ObjectKey& dir, uint64_t cookie,
                     const std::function<bool(const RawEntry&)>& visit) {
  return WalkItems(tree, dir, cookie + 1, 0xFFFFFFFFu, [&](const DirItem& item) {
    for (size_t i = item.LowerBound(cookie + 1); i < item.size(); ++i) {
      if (!item.Visible(i)) continue;
      if (!visit(item.Entry(i))) return false;
    }
    return true;
  });
}

Result<FoundEntry> FindEntry(const Tree& tree, HashCode hash, const ObjectKey& dir, std::string_view name) {
  uint64_t from = 0;  // compare entries with cookies in [from, upTo]
  uint64_t upTo = 0xFFFFFFFFu;
  if (name == "." || name == "..") {
    upTo = disk::kDotDotOffset;
  } else {
    const NameCookies cookies = CookiesOf(hash, name);
    from = cookies.first;
    upTo = cookies.last;
  }
  Result<FoundEntry> found = Error::NotFound;
  Status walked = WalkItems(tree, dir, from, upTo, [&](const DirItem& item) {
    for (size_t i = item.LowerBound(from); i < item.size(); ++i) {
      if (item.Cookie(i) > upTo) return false;
      if (!item.Visible(i)) continue;
      const RawEntry entry = item.Entry(i);
      if (entry.name == name) {
        found = FoundEntry{entry.target, entry.cookie};
        return false;
      }
    }
    return true;
  });
  if (!walked) return walked.error();
  return found;
}

Status CheckParent(const Tree& tree, HashCode hash, const ObjectKey& sub, const ObjectKey& parent) {
  Result<FoundEntry> up = FindEntry(tree, hash, sub, "..");
  if (!up) return up.error() == Error::NotFound ? Error::Loop : up.error();
  if (up->target != parent) return Error::Loop;
  return {};
}

}  // namespace pelidor
