/*
 * Decodes 16-byte tree keys from raw bytes into the common Key form. DecodeItemKey chooses the
 * encoding by version and falls back to DecodeKeyGuessed when the version is neither known value.
 * No length is passed, so the caller must supply 16 readable bytes.
 */
#include "key.h"

#include "endian.h"
#include "layout.h"

namespace pelidor {

Key DecodeKeyV1(const uint8_t* b) {
  Key k;
  k.dirId = Le32(b);
  k.objectId = Le32(b + 4);
  k.offset = Le32(b + 8);
  switch (Le32(b + 12)) {
    case disk::kV1UniquenessStat: k.type = ItemType::StatData; break;
    case disk::kV1UniquenessIndirect: k.type = ItemType::Indirect; break;
    case disk::kV1UniquenessDirect: k.type = ItemType::Direct; break;
    case disk::kV1UniquenessDirectory: k.type = ItemType::Directory; break;
    case disk::kV1UniquenessAny: k.type = ItemType::Any; break;
    default: k.type = ItemType::Unknown; break;
  }
  return k;
}

Key DecodeKeyV2(const uint8_t* b) {
  Key k;
  k.dirId = Le32(b);
  k.objectId = Le32(b + 4);
  uint64_t v = Le64(b + 8);
  k.offset = v & disk::kV2OffsetMask;
  uint8_t type = static_cast<uint8_t>(v >> 60);
  // A word of 0x2000000000001001 gives type 2 (Direct) and offset 4097; types 4 to 14 become
  // Unknown.
  k.type = type <= 3 || type == 15 ? static_cast<ItemType>(type) : ItemType::Unknown;
  return k;
}

Key DecodeKeyGuessed(const uint8_t* b) {
  // Old uniqueness words (0, 500, 0xFFFFFFFE, 0xFFFFFFFF) have a top nibble
  // of 0 or F; new stored types are 1..3. A stat-data key reads the same
  // either way.
  uint8_t top = static_cast<uint8_t>(Le64(b + 8) >> 60);
  // The nibble comes from byte 15, which holds the top of the uniqueness word in one encoding and
  // the type in the other.
  return top == 0 || top == 15 ? DecodeKeyV1(b) : DecodeKeyV2(b);
}

Key DecodeItemKey(const uint8_t* b, uint16_t version) {
  if (version == disk::kItemVersion1) return DecodeKeyV1(b);
  if (version == disk::kItemVersion2) return DecodeKeyV2(b);
  return DecodeKeyGuessed(b);
}

}  // namespace pelidor
