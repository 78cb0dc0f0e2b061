#include "directory.h"

#include <algorithm>
#include <cstring>

#include "endian.h"
#include "hash.h"
#include "layout.h"

namespace pelidor {
namespace {

// Visits the visible entries of one directory item with offset > after.
// `last` carries the previous entry's offset across items. Returns false
// in `more` when the visitor stopped.
Status ScanItem(const Item& item, std::span<const uint8_t> body, uint64_t after, uint64_t& last, bool& more,
                const std::function<bool(const RawEntry&)>& visit) {
  const size_t len = body.size();
  const size_t count = item.count;
  if (count * disk::kDirEntryHeadSize > len) return Error::Corrupt;
  const uint8_t* b = body.data();
  size_t end = len;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* h = b + i * disk::kDirEntryHeadSize;
    RawEntry entry;
    entry.offset = Le32(h);
    entry.target = {Le32(h + 4), Le32(h + 8)};
    size_t location = Le16(h + 12);
    uint16_t state = Le16(h + 14);
    // Names lie after the heads, each below the one before it.
    if (location < count * disk::kDirEntryHeadSize || location >= end) return Error::Corrupt;
    if (entry.offset <= last) return Error::Corrupt;  // offsets start at 1 and strictly grow
    last = entry.offset;
    size_t span = end - location;
    end = location;
    if ((state & disk::kEntryVisible) == 0 || entry.offset <= after) continue;
    // A name that fills its span has no terminator; 3.6 pads with NULs.
    const void* nul = std::memchr(b + location, 0, span);
    size_t nameLength = nul != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - (b + location)) : span;
    entry.name = std::string_view(reinterpret_cast<const char*>(b + location), nameLength);
    if (!visit(entry)) {
      more = false;
      return {};
    }
  }
  return {};
}

}  // namespace

Status ScanDirectory(const Tree& tree, const ObjectKey& dir, uint64_t after,
                     const std::function<bool(const RawEntry&)>& visit) {
  Cursor cursor(tree);
  // The item holding the first entry past `after` starts at or before it.
  if (Status s = cursor.SeekFloor(Key{dir.dirId, dir.objectId, after + 1, ItemType::Any}); !s) return s;
  uint64_t last = 0;
  bool more = true;
  for (; !cursor.AtEnd() && more; ) {
    const Item& item = cursor.item();
    if (!item.key.SameObject(dir.dirId, dir.objectId)) {
      if (item.key < Key{dir.dirId, dir.objectId, 0, ItemType::StatData}) {
        if (Status s = cursor.Next(); !s) return s;
        continue;
      }
      break;
    }
    if (item.key.type == ItemType::Directory) {
      if (Status s = ScanItem(item, cursor.body(), after, last, more, visit); !s) return s;
    }
    if (!more) break;
    if (Status s = cursor.Next(); !s) return s;
  }
  return {};
}

Result<FoundEntry> FindEntry(const Tree& tree, HashCode hash, const ObjectKey& dir, std::string_view name) {
  uint64_t from = 0;  // compare entries with offsets in [from, upTo]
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
    const Item item = cursor.item();
    if (!item.key.SameObject(dir.dirId, dir.objectId)) {
      if (item.key < Key{dir.dirId, dir.objectId, 0, ItemType::StatData}) {
        if (Status s = cursor.Next(); !s) return s.error();
        continue;
      }
      break;
    }
    if (item.key.type == ItemType::Directory) {
      std::span<const uint8_t> body = cursor.body();
      const uint8_t* b = body.data();
      const size_t count = item.count;
      if (count * disk::kDirEntryHeadSize > body.size()) return Error::Corrupt;
      // Entries are in offset order: start at the first one >= from. (A
      // damaged order can only make the search miss, never overrun.)
      size_t low = 0, high = count;
      while (low < high) {
        size_t mid = low + (high - low) / 2;
        if (Le32(b + mid * disk::kDirEntryHeadSize) < from) {
          low = mid + 1;
        } else {
          high = mid;
        }
      }
      for (size_t i = low; i < count; ++i) {
        const uint8_t* h = b + i * disk::kDirEntryHeadSize;
        uint32_t offset = Le32(h);
        if (offset > upTo) return Error::NotFound;
        size_t location = Le16(h + 12);
        size_t end = i == 0 ? body.size() : Le16(h - disk::kDirEntryHeadSize + 12);
        if (end > body.size() || location < count * disk::kDirEntryHeadSize || location >= end) return Error::Corrupt;
        if ((Le16(h + 14) & disk::kEntryVisible) == 0) continue;
        const void* nul = std::memchr(b + location, 0, end - location);
        size_t length = nul != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - (b + location)) : end - location;
        if (std::string_view(reinterpret_cast<const char*>(b + location), length) == name)
          return FoundEntry{{Le32(h + 4), Le32(h + 8)}, offset};
      }
    }
    if (Status s = cursor.Next(); !s) return s.error();
  }
  return Error::NotFound;
}

}  // namespace pelidor
