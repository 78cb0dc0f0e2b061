// Tree keys in the one form the reader compares: (dir id, object id,
// offset, normalised type), whichever of the two encodings they came from.
#pragma once

#include <compare>
#include <cstdint>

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

  friend auto operator<=>(const Key& a, const Key& b) {
    if (auto c = a.dirId <=> b.dirId; c != 0) return c;
    if (auto c = a.objectId <=> b.objectId; c != 0) return c;
    if (auto c = a.offset <=> b.offset; c != 0) return c;
    return static_cast<uint8_t>(a.type) <=> static_cast<uint8_t>(b.type);
  }
  friend bool operator==(const Key&, const Key&) = default;

  bool SameObject(uint32_t d, uint32_t o) const { return dirId == d && objectId == o; }
};

// 16 bytes in the 3.5 encoding (32-bit offset, uniqueness word).
Key DecodeKeyV1(const uint8_t* bytes);
// 16 bytes in the 3.6 encoding (type in the top 4 bits of a 64-bit word).
Key DecodeKeyV2(const uint8_t* bytes);
// A key that carries no version (internal nodes, or an item head whose
// version word is damaged): the top nibble of the last 8 bytes tells.
Key DecodeKeyGuessed(const uint8_t* bytes);
// An item head's key, by the head's version word.
Key DecodeItemKey(const uint8_t* bytes, uint16_t version);

}  // namespace pelidor
