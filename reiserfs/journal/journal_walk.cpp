#include "journal/journal_walk.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <map>

#include "core/byte_view.h"
#include "format/fs_areas.h"
#include "journal/journal_layout.h"

namespace pelidor {
namespace {

Status ReadBlock(const ByteSource& source, uint64_t block, uint32_t blockSize, uint8_t* out, size_t length) {
  return source.ReadAt(block * blockSize, out, length);
}

// The header block is only trusted when its copy of the journal fields
// names this very journal.
Result<JournalHeaderInfo> DecodeHeader(ByteView b, const SuperBlock& sb) {
  using H = disk::JournalHeader;
  if (PELIDOR_FIELD(b, H, firstBlock) != sb.journalFirstBlock || PELIDOR_FIELD(b, H, size) != sb.journalSize ||
      PELIDOR_FIELD(b, H, magic) != sb.journalMagic)
    return Error::Corrupt;
  JournalHeaderInfo header;
  header.lastFlushTransId = PELIDOR_FIELD(b, H, lastFlushTransId);
  header.firstUnflushedOffset = PELIDOR_FIELD(b, H, firstUnflushedOffset);
  header.mountId = PELIDOR_FIELD(b, H, mountId);
  if (header.firstUnflushedOffset >= sb.journalSize) return Error::Corrupt;
  return header;
}

// The super block a transaction carries must be one the reader can open
// with the same geometry; otherwise the transaction is damaged.
bool SoundSuperBlockCopy(const uint8_t* bytes, const SuperBlock& sb, const ByteSource& partition) {
  Result<SuperBlock> copy = ParseSuperBlock(bytes, sb.location);
  if (!copy || copy->blockSize != sb.blockSize) return false;
  uint64_t rootEnd = (static_cast<uint64_t>(copy->rootBlock) + 1) * copy->blockSize;
  return rootEnd <= partition.Size();
}

}  // namespace

const char* JournalEndText(JournalEnd end) {
  switch (end) {
    case JournalEnd::EndOfChain: return "end of the chain";
    case JournalEnd::IdGap: return "transaction id out of sequence";
    case JournalEnd::BadLength: return "bad transaction length";
    case JournalEnd::PastJournal: return "transaction longer than the journal left";
    case JournalEnd::BadCommit: return "commit block missing or not matching";
    case JournalEnd::BlockOutOfRange: return "logged block outside the file system";
    case JournalEnd::HomeInJournal: return "logged block inside the journal area";
    case JournalEnd::BadSuperBlock: return "logged super block not sound";
    case JournalEnd::ReadFailed: return "journal block unreadable";
  }
  return "unknown";
}

std::vector<LoggedCopy> JournalWalk::NewestCopies() const {
  std::map<uint32_t, uint32_t> newest;
  for (const JournalTransaction& t : transactions)
    for (uint32_t i = 0; i < t.Length(); ++i) newest[t.homeBlocks[i]] = BlockAt(uint64_t{t.descriptionIndex} + 1 + i);
  std::vector<LoggedCopy> copies;
  copies.reserve(newest.size());
  for (const auto& [home, logged] : newest) copies.push_back({home, logged});
  return copies;
}

namespace {

// Follows the chain from the header's position, appending each sound
// transaction to `walk`; returns why it ended. A block that cannot be read
// for an I/O fault sets `io` (a failing disk, not a damaged journal).
JournalEnd FollowChain(const ByteSource& partition, const SuperBlock& sb, JournalWalk& walk, bool& io) {
  using D = disk::DescriptionHead;
  using C = disk::CommitHead;
  const uint32_t bs = sb.blockSize;
  const uint32_t superBlock = sb.SuperBlockNumber();
  const FsAreas areas(sb);
  const uint32_t half = disk::JournalBlocksPerHalf(bs);
  const uint32_t maxLength = std::min(2 * half, sb.journalTransMax);
  std::vector<uint8_t> descBytes(bs), commitBytes(bs);
  const ByteView desc(descBytes.data(), bs), commit(commitBytes.data(), bs);
  uint8_t superCopy[kSuperBlockV2Size];
  auto read = [&](uint64_t block, uint8_t* out, size_t length) {
    Status s = ReadBlock(partition, block, bs, out, length);
    if (!s && s.error() == Error::Io) io = true;
    return static_cast<bool>(s);
  };

  uint64_t p = walk.header.firstUnflushedOffset;
  uint64_t consumed = 0;
  uint64_t expect = 0;  // 0: any id after the last flushed one
  for (;;) {
    walk.endIndex = static_cast<uint32_t>(p);
    if (!read(walk.BlockAt(p), descBytes.data(), bs)) return JournalEnd::ReadFailed;
    const uint32_t id = PELIDOR_FIELD(desc, D, transId);
    const uint32_t length = PELIDOR_FIELD(desc, D, length);
    const uint32_t mountId = PELIDOR_FIELD(desc, D, mountId);
    if (!desc.Matches(bs - disk::kDescriptionMagicFromEnd, disk::kDescriptionMagic) ||
        id <= walk.header.lastFlushTransId || mountId != walk.header.mountId)
      return JournalEnd::EndOfChain;
    // An older id of this mount can only be the chain's own start, met
    // again when the chain fills the whole log.
    if (expect != 0 && id < expect) return JournalEnd::EndOfChain;
    if (expect != 0 && id != expect) return JournalEnd::IdGap;
    if (length == 0 || length > maxLength) return JournalEnd::BadLength;
    // The kernel never overwrites a live transaction, so a chain longer
    // than the log has wrapped onto itself.
    if (consumed + length + 2 > walk.size) return JournalEnd::PastJournal;

    if (!read(walk.BlockAt(p + length + 1), commitBytes.data(), bs)) return JournalEnd::ReadFailed;
    if (PELIDOR_FIELD(commit, C, transId) != id || PELIDOR_FIELD(commit, C, length) != length)
      return JournalEnd::BadCommit;

    JournalTransaction t;
    t.id = id;
    t.mountId = mountId;
    t.descriptionIndex = static_cast<uint32_t>(p);
    t.commitIndex = static_cast<uint32_t>((p + length + 1) % walk.size);
    t.homeBlocks.resize(length);
    int64_t superAt = -1;  // the last copy of the super block wins
    for (uint32_t i = 0; i < length; ++i) {
      uint32_t home = i < half ? desc.Le32(sizeof(D) + 4 * size_t{i}) : commit.Le32(sizeof(C) + 4 * size_t{i - half});
      // A home in the log or its header block would rewrite the journal
      // being read.
      const FsArea area = areas.Of(home);
      if (area == FsArea::PastEnd || area == FsArea::Journal || area == FsArea::JournalHeader) {
        walk.endHome = home;
        return area == FsArea::PastEnd ? JournalEnd::BlockOutOfRange : JournalEnd::HomeInJournal;
      }
      if (home == superBlock) superAt = i;
      t.homeBlocks[i] = home;
    }
    if (superAt >= 0) {
      uint64_t copyBlock = walk.BlockAt(p + 1 + static_cast<uint64_t>(superAt));
      if (!read(copyBlock, superCopy, sizeof superCopy)) return JournalEnd::ReadFailed;
      if (!SoundSuperBlockCopy(superCopy, sb, partition)) return JournalEnd::BadSuperBlock;
    }

    walk.transactions.push_back(std::move(t));
    expect = uint64_t{id} + 1;
    consumed += length + 2;
    p = (p + length + 2) % walk.size;
  }
}

}  // namespace

Result<JournalWalk> WalkJournal(const ByteSource& partition, const SuperBlock& sb) {
  if (sb.journalDevice != 0) return Error::Unsupported;
  JournalWalk walk;
  walk.firstBlock = sb.journalFirstBlock;
  walk.size = sb.journalSize;
  walk.blockSize = sb.blockSize;

  const uint64_t headerBlock = uint64_t{sb.journalFirstBlock} + sb.journalSize;
  const uint32_t superBlock = sb.SuperBlockNumber();
  // A journal on this device placed where none can be: damage, nothing to replay.
  if (!JournalOnPartition(sb))
    return superBlock >= sb.journalFirstBlock && superBlock <= headerBlock ? Error::Corrupt : Error::OutOfRange;

  uint8_t headerBytes[sizeof(disk::JournalHeader)];
  if (Status read = ReadBlock(partition, headerBlock, sb.blockSize, headerBytes, sizeof headerBytes); !read)
    return read.error();
  Result<JournalHeaderInfo> header = DecodeHeader(ByteView(headerBytes, sizeof headerBytes), sb);
  if (!header) return header.error();
  walk.header = *header;
  bool io = false;
  walk.end = FollowChain(partition, sb, walk, io);
  if (io) return Error::Io;
  return walk;
}

}  // namespace pelidor
