#include "superblock.h"

#include <cstring>

#include "endian.h"

namespace pelidor {
namespace {

bool MagicIs(const uint8_t* field, const char* magic) {
  size_t n = std::strlen(magic);
  // The 10-byte field is NUL-padded after the magic.
  if (std::memcmp(field, magic, n) != 0) return false;
  for (size_t i = n; i < 10; ++i)
    if (field[i] != 0) return false;
  return true;
}

}  // namespace

Result<SuperBlock> ParseSuperBlock(const uint8_t* b, uint64_t location) {
  SuperBlock sb;
  sb.location = location;
  const uint8_t* magic = b + 52;
  if (MagicIs(magic, "ReIsErFs")) {
    sb.format36 = false;
  } else if (MagicIs(magic, "ReIsEr2Fs")) {
    sb.format36 = true;
  } else if (MagicIs(magic, "ReIsEr3Fs")) {
    sb.nonStandardJournal = true;
  } else {
    return Error::Corrupt;
  }
  sb.blockCount = Le32(b + 0);
  sb.freeBlocks = Le32(b + 4);
  sb.rootBlock = Le32(b + 8);
  sb.journalFirstBlock = Le32(b + 12);
  sb.journalDevice = Le32(b + 16);
  sb.journalSize = Le32(b + 20);
  sb.journalTransMax = Le32(b + 24);
  sb.journalMagic = Le32(b + 28);
  sb.blockSize = Le16(b + 44);
  sb.umountState = Le16(b + 50);
  uint32_t hash = Le32(b + 64);
  sb.treeHeight = Le16(b + 68);
  sb.version = Le16(b + 72);
  if (sb.nonStandardJournal) sb.format36 = sb.version == 2;

  uint32_t bs = sb.blockSize;
  if (bs < 512 || bs > 8192 || (bs & (bs - 1)) != 0) return Error::Corrupt;
  if (location % bs != 0) return Error::Corrupt;
  if (hash > 3) return Error::Corrupt;
  sb.hash = static_cast<HashCode>(hash);
  if (sb.treeHeight < 2 || sb.treeHeight > kMaxTreeHeight) return Error::Corrupt;
  uint32_t self = sb.SuperBlockNumber();
  if (sb.blockCount <= self + 1) return Error::Corrupt;
  if (sb.rootBlock <= self || sb.rootBlock >= sb.blockCount) return Error::Corrupt;

  if (sb.format36) {
    std::memcpy(sb.uuid, b + 84, 16);
    std::memcpy(sb.label, b + 100, 16);  // may fill all 16 bytes with no NUL
    sb.label[16] = 0;
  }
  return sb;
}

Result<SuperBlock> ReadSuperBlock(const ByteSource& source) {
  Error last = Error::Corrupt;
  for (uint64_t at : {kSuperBlockOffset, kOldSuperBlockOffset}) {
    uint8_t bytes[kSuperBlockV2Size];
    if (Status read = source.ReadAt(at, bytes, sizeof bytes); !read) {
      if (read.error() == Error::Io) last = Error::Io;
      continue;
    }
    Result<SuperBlock> sb = ParseSuperBlock(bytes, at);
    if (!sb) continue;
    uint64_t bs = sb->blockSize;
    uint64_t rootEnd = (static_cast<uint64_t>(sb->rootBlock) + 1) * bs;
    if (rootEnd > source.Size()) {
      last = Error::OutOfRange;
      continue;
    }
    return sb;
  }
  return last;
}

}  // namespace pelidor
