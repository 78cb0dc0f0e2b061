// The blocks the file system keeps for itself, told from the super block
// alone: the boot area before the super block, the super block, the bitmap
// blocks (their places computed, never read: the first follows the super
// block, bitmap i >= 1 is the first block it describes, i * 8 * block size)
// and the journal with its header block when the journal lies on this
// partition. A block pointer into any of them, or at or past the block
// count, names no file data. Layout: the format reference, sections 2.1 and
// 9.1. Header-only, so that every caller pays a few compares per block.
#pragma once

#include <bit>
#include <cstdint>

#include "format/superblock.h"

namespace pelidor {

enum class FsArea : uint8_t {
  None,           // not the file system's own: tree nodes and file data
  Boot,           // every block before the super block's own
  SuperBlock,
  Bitmap,
  Journal,        // the journal's log blocks
  JournalHeader,  // the block right after them
  PastEnd,        // at or past the block count
};

inline const char* FsAreaName(FsArea area) {
  switch (area) {
    case FsArea::None: return "file system data";
    case FsArea::Boot: return "boot area";
    case FsArea::SuperBlock: return "super block";
    case FsArea::Bitmap: return "bitmap block";
    case FsArea::Journal: return "journal";
    case FsArea::JournalHeader: return "journal header";
    case FsArea::PastEnd: return "past the block count";
  }
  return "unknown";
}

// Whether the journal `sb` describes lies on this partition, where replay
// looks for it: on this device (journal.device 0), at least 3 blocks long (a
// transaction needs a description, a logged block and a commit),
// its header below the block count and the super block outside it. A
// journal placed otherwise is never replayed and takes no blocks here.
inline bool JournalOnPartition(const SuperBlock& sb) {
  if (sb.journalDevice != 0 || sb.journalSize < 3 || sb.journalFirstBlock == 0 || sb.blockSize == 0) return false;
  const uint64_t header = uint64_t{sb.journalFirstBlock} + sb.journalSize;
  const uint64_t superBlock = sb.SuperBlockNumber();
  return header < sb.blockCount && (superBlock < sb.journalFirstBlock || superBlock > header);
}

class FsAreas {
 public:
  FsAreas() = default;
  explicit FsAreas(const SuperBlock& sb)
      : blockCount_(sb.blockCount),
        superBlock_(sb.blockSize != 0 ? sb.SuperBlockNumber() : 0),
        bitmapShift_(sb.blockSize != 0 && std::has_single_bit(sb.blockSize)
                         ? static_cast<uint32_t>(std::countr_zero(sb.blockSize)) + 3
                         : 64) {
    if (JournalOnPartition(sb)) {
      journalFirst_ = sb.journalFirstBlock;
      journalBlocks_ = uint64_t{sb.journalSize} + 1;
    }
  }

  FsArea Of(uint64_t block) const {
    if (block >= blockCount_) return FsArea::PastEnd;
    if (block < superBlock_) return FsArea::Boot;
    if (block == superBlock_) return FsArea::SuperBlock;
    if (block == superBlock_ + 1 || (bitmapShift_ < 64 && (block & ((uint64_t{1} << bitmapShift_) - 1)) == 0))
      return FsArea::Bitmap;
    if (block - journalFirst_ < journalBlocks_)
      return block - journalFirst_ + 1 == journalBlocks_ ? FsArea::JournalHeader : FsArea::Journal;
    return FsArea::None;
  }
  // Whether `block` may hold a tree node or file data.
  bool Usable(uint64_t block) const { return Of(block) == FsArea::None; }

  // The bitmap blocks, in order: Bitmaps() of them, the i-th at BitmapBlock(i).
  uint64_t Bitmaps() const {
    if (bitmapShift_ >= 64) return blockCount_ > superBlock_ + 1 ? 1 : 0;
    const uint64_t per = uint64_t{1} << bitmapShift_;
    return (blockCount_ + per - 1) / per;
  }
  uint64_t BitmapBlock(uint64_t i) const { return i == 0 ? superBlock_ + 1 : i << bitmapShift_; }

 private:
  uint64_t blockCount_ = 0;
  uint64_t superBlock_ = 0;
  uint32_t bitmapShift_ = 64;  // log2 of the blocks one bitmap describes; 64: only the first
  uint64_t journalFirst_ = 0;
  uint64_t journalBlocks_ = 0;  // log blocks and header; 0 when the journal is elsewhere
};

}  // namespace pelidor
