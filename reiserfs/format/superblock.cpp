#include "format/superblock.h"

#include <cstring>
#include <optional>
#include <string_view>

#include "core/byte_view.h"
#include "format/fs_areas.h"
#include "format/layout.h"

namespace pelidor {
namespace {

using L = disk::SuperBlockLayout;
static_assert(sizeof(L) == kSuperBlockV2Size);

bool MagicIs(ByteView sb, std::string_view magic) {
  // The 10-byte field is NUL-padded after the magic.
  constexpr size_t kField = sizeof(L::magic);
  std::optional<ByteView> field = sb.Slice(offsetof(L, magic), kField);
  // The magic must match and the rest of the field must be zero: an 8-character magic needs two
  // NULs after it, so a longer string that merely starts with it is refused.
  if (!field || magic.size() > kField || field->chars().substr(0, magic.size()) != magic) return false;
  for (size_t i = magic.size(); i < kField; ++i)
    if (field->U8(i) != 0) return false;
  return true;
}

}  // namespace

Result<SuperBlock> DecodeSuperBlock(const uint8_t* bytes, uint64_t location) {
  const ByteView b(bytes, kSuperBlockV2Size);
  SuperBlock sb;
  sb.location = location;
  if (MagicIs(b, "ReIsErFs")) {
    sb.format36 = false;
  } else if (MagicIs(b, "ReIsEr2Fs")) {
    sb.format36 = true;
  } else if (MagicIs(b, "ReIsEr3Fs")) {
    sb.nonStandardJournal = true;
  } else {
    return Error::Corrupt;
  }
  sb.blockCount = PELIDOR_FIELD(b, L, blockCount);
  sb.freeBlocks = PELIDOR_FIELD(b, L, freeBlocks);
  sb.rootBlock = PELIDOR_FIELD(b, L, rootBlock);
  sb.journalFirstBlock = PELIDOR_FIELD(b, L, journalFirstBlock);
  sb.journalDevice = PELIDOR_FIELD(b, L, journalDevice);
  sb.journalSize = PELIDOR_FIELD(b, L, journalSize);
  sb.journalTransMax = PELIDOR_FIELD(b, L, journalTransMax);
  sb.journalMagic = PELIDOR_FIELD(b, L, journalMagic);
  sb.blockSize = PELIDOR_FIELD(b, L, blockSize);
  sb.umountState = PELIDOR_FIELD(b, L, umountState);
  uint32_t hash = PELIDOR_FIELD(b, L, hashCode);
  sb.treeHeight = PELIDOR_FIELD(b, L, treeHeight);
  sb.version = PELIDOR_FIELD(b, L, version);
  if (sb.nonStandardJournal) sb.format36 = sb.version == 2;

  uint32_t bs = sb.blockSize;
  if (bs < 512 || bs > 8192 || (bs & (bs - 1)) != 0) return Error::Corrupt;
  if (location % bs != 0) return Error::Corrupt;
  // An unknown code does not refuse the volume: the hash is detected from
  // the names at open, or names are searched one by one.
  sb.hashWord = hash;
  sb.hash = hash <= 3 ? static_cast<HashCode>(hash) : HashCode::Unknown;
  if (sb.treeHeight < 2 || sb.treeHeight > kMaxTreeHeight) sb.faults |= kFaultTreeHeight;
  // The super block, the first bitmap and a root at the least.
  if (sb.blockCount < uint64_t{sb.SuperBlockNumber()} + 3) sb.faults |= kFaultBlockCount;
  // A root past the block count: either may be the damaged one.
  if (sb.rootBlock >= sb.blockCount) sb.faults |= kFaultRootBlock | kFaultBlockCount;
  const FsArea rootArea = FsAreas(sb).Of(sb.rootBlock);
  // A journal that does not fit the partition is what is damaged, not a
  // root that lies where it would be.
  const bool journalFits = uint64_t{sb.journalFirstBlock} + sb.journalSize < sb.blockCount &&
                           sb.journalFirstBlock > sb.SuperBlockNumber();
  if (rootArea != FsArea::None && (journalFits || (rootArea != FsArea::Journal && rootArea != FsArea::JournalHeader)))
    sb.faults |= kFaultRootBlock;

  if (sb.format36) {
    std::memcpy(sb.uuid, b.data() + offsetof(L, uuid), sizeof sb.uuid);
    std::memcpy(sb.label, b.data() + offsetof(L, label), sizeof(L::label));  // may fill all 16 bytes with no NUL
    sb.label[16] = 0;
  }
  return sb;
}

Result<SuperBlock> ParseSuperBlock(const uint8_t* bytes, uint64_t location) {
  Result<SuperBlock> sb = DecodeSuperBlock(bytes, location);
  if (sb && sb->faults != 0) return Error::Corrupt;
  return sb;
}

std::string SuperBlockFaultText(uint8_t faults) {
  std::string text;
  auto add = [&](uint8_t bit, const char* name) {
    if ((faults & bit) == 0) return;
    text += text.empty() ? "impossible " : ", ";
    text += name;
  };
  add(kFaultBlockCount, "block count");
  add(kFaultTreeHeight, "tree height");
  add(kFaultRootBlock, "root block");
  return text;
}

namespace {

bool RootInside(const SuperBlock& sb, const ByteSource& source) {
  // The end of the root block is computed in 64 bits: block 1048575 of 4096 bytes ends at 4 GiB,
  // which would wrap to 0 in 32 bits.
  return (static_cast<uint64_t>(sb.rootBlock) + 1) * sb.blockSize <= source.Size();
}

}  // namespace

Result<SuperBlock> FindSuperBlock(const ByteSource& source) {
  Error last = Error::Corrupt;
  for (uint64_t at : {kSuperBlockOffset, kOldSuperBlockOffset}) {
    uint8_t bytes[kSuperBlockV2Size];
    if (Status read = source.ReadAt(at, bytes, sizeof bytes); !read) {
      // An I/O error at either place is remembered and outlives a Corrupt result from the other;
      // other read errors leave the result as it was.
      if (read.error() == Error::Io) last = Error::Io;
      continue;
    }
    if (Result<SuperBlock> sb = ParseSuperBlock(bytes, at)) return sb;
  }
  return last;
}

Result<SuperBlock> ProbeSuperBlock(const ByteSource& source) {
  Result<SuperBlock> found = FindSuperBlock(source);
  if (found || found.error() != Error::Corrupt) return found;
  for (uint64_t at : {kSuperBlockOffset, kOldSuperBlockOffset}) {
    uint8_t bytes[kSuperBlockV2Size];
    if (!source.ReadAt(at, bytes, sizeof bytes)) continue;
    if (Result<SuperBlock> sb = DecodeSuperBlock(bytes, at)) return sb;
  }
  return Error::Corrupt;
}

Result<SuperBlock> ReadSuperBlock(const ByteSource& source) {
  Result<SuperBlock> sb = FindSuperBlock(source);
  if (!sb) return sb;
  if (!RootInside(*sb, source)) {
    // The old place may hold a super block of its own that fits.
    uint8_t bytes[kSuperBlockV2Size];
    // FindSuperBlock stops at the first place that parses, so the older one is still untried here,
    // unless it was the one found.
    if (sb->location == kSuperBlockOffset && source.ReadAt(kOldSuperBlockOffset, bytes, sizeof bytes)) {
      Result<SuperBlock> old = ParseSuperBlock(bytes, kOldSuperBlockOffset);
      if (old && RootInside(*old, source)) return old;
    }
    return Error::OutOfRange;
  }
  return sb;
}

}  // namespace pelidor
