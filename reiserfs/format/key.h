// Tree keys in the one form the reader compares: (dir id, object id,
// offset, normalised type), whichever of the two encodings they came from.
#pragma once

#include <compare>
#include <cstdint>

#include "core/byte_view.h"
#include "format/layout.h"
#include "format/object.h"

namespace pelidor {

enum class ItemType : uint8_t {
  StatData = 0,
  Indirect = 1,
  Direct = 2,
  Directory = 3,
  Unknown = 14,  // a corrupt type word: ordered, never interpreted
  Any = 15,      // search wildcard above every stored type
};

struct Key {
  uint32_t dirId = 0;
  uint32_t objectId = 0;
  uint64_t offset = 0;  // 32 bits in the old encoding, 60 in the new
  ItemType type = ItemType::StatData;

  ObjectKey Object() const { return {dirId, objectId}; }

  friend auto operator<=>(const Key& a, const Key& b) {
    if (auto c = a.Object() <=> b.Object(); c != 0) return c;
    if (auto c = a.offset <=> b.offset; c != 0) return c;
    return static_cast<uint8_t>(a.type) <=> static_cast<uint8_t>(b.type);
  }
  friend bool operator==(const Key&, const Key&) = default;

  bool SameObject(uint32_t d, uint32_t o) const { return dirId == d && objectId == o; }
};

// The first 16 bytes of `b` (fields past its end read as 0), in the
// 3.5 encoding (32-bit offset, uniqueness word).
inline Key DecodeKeyV1(ByteView b) {
  Key k;
  k.dirId = PELIDOR_FIELD(b, disk::KeyV1, dirId);
  k.objectId = PELIDOR_FIELD(b, disk::KeyV1, objectId);
  k.offset = PELIDOR_FIELD(b, disk::KeyV1, offset);
  switch (PELIDOR_FIELD(b, disk::KeyV1, uniqueness)) {
    case disk::kV1UniquenessStat: k.type = ItemType::StatData; break;
    case disk::kV1UniquenessIndirect: k.type = ItemType::Indirect; break;
    case disk::kV1UniquenessDirect: k.type = ItemType::Direct; break;
    case disk::kV1UniquenessDirectory: k.type = ItemType::Directory; break;
    case disk::kV1UniquenessAny: k.type = ItemType::Any; break;
    default: k.type = ItemType::Unknown; break;
  }
  return k;
}

// The same in the 3.6 encoding (type in the top 4 bits of a 64-bit word).
inline Key DecodeKeyV2(ByteView b) {
  Key k;
  k.dirId = PELIDOR_FIELD(b, disk::KeyV2, dirId);
  k.objectId = PELIDOR_FIELD(b, disk::KeyV2, objectId);
  uint64_t v = PELIDOR_FIELD(b, disk::KeyV2, offsetType);
  k.offset = v & disk::kV2OffsetMask;
  uint8_t type = static_cast<uint8_t>(v >> 60);
  k.type = type <= 3 || type == 15 ? static_cast<ItemType>(type) : ItemType::Unknown;
  return k;
}

// A key that carries no version (internal nodes, or an item head whose
// version word is damaged): the top nibble of the last 8 bytes tells.
inline Key DecodeKeyGuessed(ByteView b) {
  // Old uniqueness words (0, 500, 0xFFFFFFFE, 0xFFFFFFFF) have a top nibble
  // of 0 or F; new stored types are 1..3. A stat-data key reads the same
  // either way.
  uint8_t top = static_cast<uint8_t>(PELIDOR_FIELD(b, disk::KeyV2, offsetType) >> 60);
  return top == 0 || top == 15 ? DecodeKeyV1(b) : DecodeKeyV2(b);
}

// An item head's key, by the head's version word.
inline Key DecodeItemKey(ByteView b, uint16_t version) {
  if (version == disk::kItemVersion1) return DecodeKeyV1(b);
  if (version == disk::kItemVersion2) return DecodeKeyV2(b);
  return DecodeKeyGuessed(b);
}

}  // namespace pelidor
