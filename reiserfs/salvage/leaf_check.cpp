/*
 * Tests whether a raw block is a sound leaf, and takes data runs and end keys from one.
 * IsSoundLeaf has to pass first, because the other functions decode item heads by the stored count
 * without checking it.
 */
#include "salvage/leaf_check.h"

#include "format/item_head.h"
#include "format/layout.h"
#include "format/leaf_heads.h"

namespace pelidor {
namespace {

ItemHead HeadAt(ByteView block, size_t index) { return DecodeItemHead(ItemHeadBytes(block, index)); }

}  // namespace

bool IsSoundLeaf(ByteView b) {
  if (!b.Contains(0, disk::kBlockHeadSize)) return false;
  if (PELIDOR_FIELD(b, disk::BlockHead, level) != disk::kLeafLevel) return false;
  const size_t n = PELIDOR_FIELD(b, disk::BlockHead, nrItems);
  size_t bodies = 0;
  const bool sound = n != 0 && LeafHeadsSound(b, n, BodyPacking::Packed, [&](const ItemHead& item) {
    if (item.version > disk::kItemVersion2 || item.key.objectId == 0 || !ItemShapeFits(item)) return false;
    bodies += item.length;
    return true;
  });
  // The body total is complete only when every head passed, so `sound` is tested first. In a
  // 4096-byte block with heads ending at 72 and 3000 body bytes, the word must be 1024.
  return sound && PELIDOR_FIELD(b, disk::BlockHead, freeSpace) == b.size() - LeafHeadsEnd(n) - bodies;
}

void AppendDataRuns(ByteView b, const FsAreas& areas, std::vector<BlockRun>& runs) {
  const size_t n = PELIDOR_FIELD(b, disk::BlockHead, nrItems);
  for (size_t i = 0; i < n; ++i) {
    const ItemHead item = HeadAt(b, i);
    if (item.key.type != ItemType::Indirect) continue;
    const ByteView body = b.Slice(item.location, item.length).value_or(ByteView());
    for (size_t at = 0; at + disk::kBlockPointerSize <= body.size(); at += disk::kBlockPointerSize) {
      const uint32_t block = body.Le32(at);
      if (block == 0 || !areas.Usable(block)) continue;
      // Skipped pointers do not break a run: 50, 51, 0, 52 give one run of 3 from 50.
      if (!runs.empty() && runs.back().first + runs.back().count == block) {
        ++runs.back().count;
      } else {
        runs.push_back({block, 1});
      }
    }
  }
}

Key FirstKey(ByteView b) { return HeadAt(b, 0).key; }

Key LastKey(ByteView b) { return HeadAt(b, PELIDOR_FIELD(b, disk::BlockHead, nrItems) - 1u).key; }

}  // namespace pelidor
