// A leaf's item head, decoded: the item's key, where its body lies in the
// block, and which format its key and stat data use.
#pragma once

#include <cstdint>

#include "core/byte_view.h"
#include "format/key.h"
#include "format/layout.h"

namespace pelidor {

struct ItemHead {
  Key key;
  uint16_t count = 0;     // directory items: entries
  uint16_t length = 0;    // body bytes
  uint16_t location = 0;  // body offset in the block
  uint16_t version = 0;   // 0: 3.5 key and stat data; 1: 3.6
};

// The item head at the start of `h` (fields past its end read as 0).
inline ItemHead DecodeItemHead(ByteView h) {
  using L = disk::ItemHead;
  ItemHead item;
  item.count = PELIDOR_FIELD(h, L, count);
  item.length = PELIDOR_FIELD(h, L, length);
  item.location = PELIDOR_FIELD(h, L, location);
  item.version = PELIDOR_FIELD(h, L, version);
  item.key = DecodeItemKey(h, item.version);
  return item;
}

// Only its key, which the head's version word tells how to decode.
inline Key DecodeItemHeadKey(ByteView h) { return DecodeItemKey(h, PELIDOR_FIELD(h, disk::ItemHead, version)); }

}  // namespace pelidor
