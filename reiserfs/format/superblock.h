// The super block: found, decoded and fully checked before anything trusts
// it. Layout: the format reference, section 1.
#pragma once

#include <cstdint>
#include <string>

#include "core/cxx_api.h"
#include "format/hash.h"
#include "io/byte_source.h"

namespace pelidor {

inline constexpr uint64_t kSuperBlockOffset = 65536;      // 3.6, and 3.5 as made by later tools
inline constexpr uint64_t kOldSuperBlockOffset = 8192;    // very old 3.5 layout
inline constexpr uint32_t kSuperBlockV1Size = 76;         // 3.5: bytes after this are the object-id map
inline constexpr uint32_t kSuperBlockV2Size = 204;
inline constexpr uint16_t kMaxTreeHeight = 8;             // Linux uses at most 5

// Fields of a super block with a sound magic and block size that cannot
// be right (bits of SuperBlock::faults).
enum SuperBlockFault : uint8_t {
  kFaultBlockCount = 1,  // below the blocks the super block, a bitmap, the journal and a root need
  kFaultTreeHeight = 2,  // below 2 or above kMaxTreeHeight
  kFaultRootBlock = 4,   // into the boot area, the super block, a bitmap, the journal, or past the block count
};

struct SuperBlock {
  uint64_t location = 0;  // byte offset of the super block in the partition
  uint32_t blockCount = 0;
  uint32_t freeBlocks = 0;
  uint32_t rootBlock = 0;
  uint32_t journalFirstBlock = 0;
  uint32_t journalDevice = 0;
  uint32_t journalSize = 0;
  uint32_t journalTransMax = 0;
  uint32_t journalMagic = 0;
  uint32_t blockSize = 0;
  uint16_t umountState = 0;
  HashCode hash = HashCode::Unknown;  // Unknown also for a code no hash has
  uint32_t hashWord = 0;              // the code as stored
  uint16_t treeHeight = 0;
  uint16_t version = 0;         // 0 = 3.5 format, 2 = 3.6 (informative: item format is per item)
  bool nonStandardJournal = false;  // magic ReIsEr3Fs
  bool format36 = false;        // 3.6 super block (204 bytes, label and uuid valid)
  char label[17] = {};          // NUL-terminated copy (3.6 only)
  uint8_t uuid[16] = {};        // 3.6 only
  // SuperBlockFault bits; 0 for a sound super block. Only salvage reads a
  // partition whose super block has any; it then reads the block count
  // from the place's size where the recorded one is impossible, a tree
  // height of kMaxTreeHeight where that one is, and never walks from the
  // recorded root (these fields hold what it used).
  uint8_t faults = 0;

  // The block that holds the super block itself (journaled like any other).
  uint32_t SuperBlockNumber() const { return static_cast<uint32_t>(location / blockSize); }
};

// Decodes a super block from `bytes` (at least kSuperBlockV2Size long) that
// was read at `location`, with `faults` naming the impossible fields.
// Corrupt unless magic and block size are sound: not a super block at all.
Result<SuperBlock> DecodeSuperBlock(const uint8_t* bytes, uint64_t location);

// DecodeSuperBlock, and Corrupt unless block count, root block and tree
// height are all sound too.
Result<SuperBlock> ParseSuperBlock(const uint8_t* bytes, uint64_t location);

// Text naming the faults ("impossible block count, root block"); empty
// for none.
PELIDOR_CXX_API std::string SuperBlockFaultText(uint8_t faults);

// Probes 64 KiB, then 8 KiB, for a sound super block, however far `source`
// reaches (detection reports a partition cut short before its root).
// Corrupt when neither holds one, Io when neither could be read.
PELIDOR_CXX_API Result<SuperBlock> FindSuperBlock(const ByteSource& source);

// FindSuperBlock, or else a super block whose magic and block size are
// sound but other fields impossible (faults set): detection still takes
// the place for ReiserFS. Corrupt when neither location holds either.
PELIDOR_CXX_API Result<SuperBlock> ProbeSuperBlock(const ByteSource& source);

// FindSuperBlock, and the root's block must lie inside `source`: OutOfRange
// when the place is cut short before it (a source shorter than block_count
// but past the root opens; later reads past its end fail).
Result<SuperBlock> ReadSuperBlock(const ByteSource& source);

}  // namespace pelidor
