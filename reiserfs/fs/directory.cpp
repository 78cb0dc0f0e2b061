#include "fs/directory.h"

#include <algorithm>
#include <cstring>

#include "format/layout.h"

namespace pelidor {
namespace {

using EntryHead = disk::DirEntryHead;

ByteView EntryHeadAt(ByteView body, size_t index) {
  return body.Slice(index * disk::kDirEntryHeadSize, disk::kDirEntryHeadSize).value_or(ByteView());
}

// The name in `span` (the bytes between its location and the previous
// entry's name): a name that fills its span has no terminator; 3.6 pads
// with NULs.
std::string_view NameIn(ByteView span) {
  const void* nul = std::memchr(span.data(), 0, span.size());
  size_t length = nul != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - span.data()) : span.size();
  return span.chars().substr(0, length);
}

// Visits the visible entries of one directory item with cookie > `after`.
// `last` carries the previous entry's cookie across items. Returns false
// in `more` when the visitor stopped.
Status ScanItem(const ItemHead& item, ByteView body, uint64_t after, uint64_t& last, bool& more,
                const std::function<bool(const RawEntry&)>& visit) {
  const size_t count = item.count;
  const size_t headsEnd = count * disk::kDirEntryHeadSize;
  if (!body.Contains(0, headsEnd)) return Error::Corrupt;
  size_t end = body.size();
  for (size_t i = 0; i < count; ++i) {
    const ByteView h = EntryHeadAt(body, i);
    RawEntry entry;
    entry.cookie = PELIDOR_FIELD(h, EntryHead, offset);
    entry.target = {PELIDOR_FIELD(h, EntryHead, dirId), PELIDOR_FIELD(h, EntryHead, objectId)};
    size_t location = PELIDOR_FIELD(h, EntryHead, location);
    uint16_t state = PELIDOR_FIELD(h, EntryHead, state);
    // Names lie after the heads, each below the one before it.
    if (location < headsEnd || location >= end) return Error::Corrupt;
    if (entry.cookie <= last) return Error::Corrupt;  // cookies start at 1 and strictly grow
    last = entry.cookie;
    ByteView span = *body.Slice(location, end - location);
    end = location;
    if ((state & disk::kEntryVisible) == 0 || entry.cookie <= after) continue;
    entry.name = NameIn(span);
    if (!visit(entry)) {
      more = false;
      return {};
    }
  }
  return {};
}

}  // namespace

Status ScanDirectory(const Tree& tree, const ObjectKey& dir, uint64_t cookie,
                     const std::function<bool(const RawEntry&)>& visit) {
  Cursor cursor(tree);
  // The item holding the first entry past `cookie` starts at or before it.
  if (Status s = cursor.SeekFloor(Key{dir.dirId, dir.objectId, cookie + 1, ItemType::Any}); !s) return s;
  uint64_t last = 0;
  bool more = true;
  for (; !cursor.AtEnd() && more; ) {
    const ItemHead item = cursor.item();
    if (!item.key.SameObject(dir.dirId, dir.objectId)) {
      if (item.key < Key{dir.dirId, dir.objectId, 0, ItemType::StatData}) {
        if (Status s = cursor.Next(); !s) return s;
        continue;
      }
      break;
    }
    if (item.key.type == ItemType::Directory) {
      if (Status s = ScanItem(item, cursor.body(), cookie, last, more, visit); !s) return s;
    }
    if (!more) break;
    if (Status s = cursor.Next(); !s) return s;
  }
  return {};
}

Result<FoundEntry> FindEntry(const Tree& tree, HashCode hash, const ObjectKey& dir, std::string_view name) {
  uint64_t from = 0;  // compare entries with cookies in [from, upTo]
  uint64_t upTo = 0xFFFFFFFFu;
  if (name == "." || name == "..") {
    upTo = disk::kDotDotOffset;
  } else if (hash != HashCode::Unknown) {
    from = EntryOffsetBase(hash, name);
    upTo = from | kGenerationMask;
  }
  Cursor cursor(tree);
  if (Status s = cursor.SeekFloor(Key{dir.dirId, dir.objectId, std::max<uint64_t>(from, 1), ItemType::Any}); !s)
    return s.error();
  for (; !cursor.AtEnd(); ) {
    const ItemHead item = cursor.item();
    if (!item.key.SameObject(dir.dirId, dir.objectId)) {
      if (item.key < Key{dir.dirId, dir.objectId, 0, ItemType::StatData}) {
        if (Status s = cursor.Next(); !s) return s.error();
        continue;
      }
      break;
    }
    if (item.key.type == ItemType::Directory) {
      const ByteView body = cursor.body();
      const size_t count = item.count;
      const size_t headsEnd = count * disk::kDirEntryHeadSize;
      if (!body.Contains(0, headsEnd)) return Error::Corrupt;
      // Entries are in cookie order: start at the first one >= from. (A
      // damaged order can only make the search miss, never overrun.)
      size_t low = 0, high = count;
      while (low < high) {
        size_t mid = low + (high - low) / 2;
        if (PELIDOR_FIELD(EntryHeadAt(body, mid), EntryHead, offset) < from) {
          low = mid + 1;
        } else {
          high = mid;
        }
      }
      for (size_t i = low; i < count; ++i) {
        const ByteView h = EntryHeadAt(body, i);
        uint32_t cookie = PELIDOR_FIELD(h, EntryHead, offset);
        if (cookie > upTo) return Error::NotFound;
        size_t location = PELIDOR_FIELD(h, EntryHead, location);
        size_t end = i == 0 ? body.size() : PELIDOR_FIELD(EntryHeadAt(body, i - 1), EntryHead, location);
        if (end > body.size() || location < headsEnd || location >= end) return Error::Corrupt;
        if ((PELIDOR_FIELD(h, EntryHead, state) & disk::kEntryVisible) == 0) continue;
        if (NameIn(*body.Slice(location, end - location)) == name)
          return FoundEntry{{PELIDOR_FIELD(h, EntryHead, dirId), PELIDOR_FIELD(h, EntryHead, objectId)}, cookie};
      }
    }
    if (Status s = cursor.Next(); !s) return s.error();
  }
  return Error::NotFound;
}

}  // namespace pelidor
