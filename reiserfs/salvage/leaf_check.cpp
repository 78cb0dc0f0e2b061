#include "salvage/leaf_check.h"

#include "format/item_head.h"
#include "format/layout.h"

namespace pelidor {
namespace {

ItemHead HeadAt(ByteView block, size_t index) {
  return DecodeItemHead(block.Slice(disk::kBlockHeadSize + index * disk::kItemHeadSize, disk::kItemHeadSize)
                            .value_or(ByteView()));
}

bool LengthFits(const ItemHead& item) {
  switch (item.key.type) {
    case ItemType::StatData:
      return item.key.offset == 0 && (item.length == disk::kStatDataV1Size || item.length == disk::kStatDataV2Size);
    case ItemType::Indirect: return item.key.offset != 0 && item.length % disk::kBlockPointerSize == 0;
    case ItemType::Direct: return item.key.offset != 0;
    case ItemType::Directory:
      return item.count != 0 && size_t{item.count} * disk::kDirEntryHeadSize <= item.length;
    default: return false;
  }
}

}  // namespace

bool IsSoundLeaf(ByteView b) {
  const size_t bs = b.size();
  if (!b.Contains(0, disk::kBlockHeadSize)) return false;
  if (PELIDOR_FIELD(b, disk::BlockHead, level) != disk::kLeafLevel) return false;
  const size_t n = PELIDOR_FIELD(b, disk::BlockHead, nrItems);
  const size_t headsEnd = disk::kBlockHeadSize + n * disk::kItemHeadSize;
  if (n == 0 || headsEnd > bs) return false;
  size_t bodies = 0;
  size_t below = bs;  // item i's body ends at or below item i-1's start
  Key previous{};
  for (size_t i = 0; i < n; ++i) {
    const ItemHead item = HeadAt(b, i);
    if (item.version > disk::kItemVersion2 || item.length == 0 || item.key.objectId == 0) return false;
    if (item.location < headsEnd || size_t{item.location} + item.length > below) return false;
    if (i > 0 && !(previous < item.key)) return false;
    if (!LengthFits(item)) return false;
    previous = item.key;
    below = item.location;
    bodies += item.length;
  }
  return PELIDOR_FIELD(b, disk::BlockHead, freeSpace) == bs - headsEnd - bodies;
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
