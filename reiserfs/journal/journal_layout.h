// On-disk layouts of the journal: its header block and the fixed parts of a
// transaction's description and commit blocks. Fixed-width little-endian
// fields in disk order, a size check after each; never cast onto bytes, only
// read field by field with PELIDOR_FIELD (core/byte_view.h).
#pragma once

#include <cstddef>
#include <cstdint>

namespace pelidor::disk {

// The block right after the journal's log area.
struct JournalHeader {
  uint32_t lastFlushTransId;      // newest transaction already written home
  uint32_t firstUnflushedOffset;  // log-relative index where the next one starts
  uint32_t mountId;               // only transactions of this mount are live
  // A copy of the super block's journal fields (its bytes 12..43).
  uint32_t firstBlock;
  uint32_t device;
  uint32_t size;
  uint32_t transMax;
  uint32_t magic;
  uint32_t maxBatch;
  uint32_t maxCommitAge;
  uint32_t maxTransAge;
};
static_assert(sizeof(JournalHeader) == 44);

// First block of a transaction. The real block numbers of its first logged
// blocks follow this head; the block ends with kDescriptionMagic.
struct DescriptionHead {
  uint32_t transId;
  uint32_t length;  // logged blocks
  uint32_t mountId;
};
static_assert(sizeof(DescriptionHead) == 12);

// Last block of a transaction: repeats id and length, then the real block
// numbers that did not fit in the description; a 16-byte digest (unused)
// closes the block.
struct CommitHead {
  uint32_t transId;
  uint32_t length;
};
static_assert(sizeof(CommitHead) == 8);

inline constexpr uint8_t kDescriptionMagic[8] = {'R', 'e', 'I', 's', 'E', 'r', 'L', 'B'};
// The magic's 8 bytes start this far before the end of the description
// block (4 unused bytes follow them).
inline constexpr uint32_t kDescriptionMagicFromEnd = 12;
inline constexpr uint32_t kCommitDigestSize = 16;

// How many real block numbers each of the two blocks carries: the
// description after its head, the commit after its head. At 4 KiB, 1018.
constexpr uint32_t JournalBlocksPerHalf(uint32_t blockSize) { return (blockSize - 24) / 4; }
static_assert(sizeof(DescriptionHead) + 4 * JournalBlocksPerHalf(4096) + kDescriptionMagicFromEnd == 4096);
static_assert(sizeof(CommitHead) + 4 * JournalBlocksPerHalf(4096) + kCommitDigestSize == 4096);

}  // namespace pelidor::disk
