// Finding the transactions a replay applies: the journal header, then the
// chain of committed transactions of the current mount that follow the last
// flushed one. Reads only the header, description and commit blocks; the
// logged blocks are left where they are.
#pragma once

#include <cstdint>
#include <vector>

#include "core/result.h"
#include "format/superblock.h"
#include "io/byte_source.h"

namespace pelidor {

struct JournalHeaderInfo {
  uint32_t lastFlushTransId = 0;
  uint32_t firstUnflushedOffset = 0;
  uint32_t mountId = 0;
};

// One committed transaction. Positions are log-relative indices
// (0 .. journal size - 1); JournalWalk::BlockAt turns them into blocks.
struct JournalTransaction {
  uint32_t id = 0;
  uint32_t mountId = 0;
  uint32_t descriptionIndex = 0;
  uint32_t commitIndex = 0;
  std::vector<uint32_t> homeBlocks;  // logged block i is the new content of homeBlocks[i]

  uint32_t Length() const { return static_cast<uint32_t>(homeBlocks.size()); }
  // Runs past the log's last block and goes on at its start. (Only the
  // tests ask.)
  bool Wraps() const { return commitIndex < descriptionIndex; }
};

// Why the chain ended. Only EndOfChain is what a journal looks like after a
// clean unmount or an ordinary crash; the others mean the block where the
// walk stopped was damaged (or written over) and was passed over with
// everything after it.
enum class JournalEnd : uint8_t {
  EndOfChain,       // no description there, or an older one, or another mount's
  IdGap,            // a description of this mount that skips ids
  BadLength,        // length 0, or above the transaction maximum
  PastJournal,      // the transaction would reuse log blocks the chain already holds
  BadCommit,        // the commit block is missing or does not match
  BlockOutOfRange,  // a real block number beyond the file system
  HomeInJournal,    // a real block number inside the journal's own area (log or header)
  BadSuperBlock,    // the super block it carries is not a sound one
  ReadFailed,       // a description or commit block lies past the end of the source
};

// A phrase for `end`; a diagnostic that only the tests print today.
const char* JournalEndText(JournalEnd end);

struct LoggedCopy {
  uint32_t home = 0;    // where the block belongs
  uint32_t logged = 0;  // the journal block that holds its content
};

struct JournalWalk {
  uint32_t firstBlock = 0;  // block of log index 0
  uint32_t size = 0;        // log blocks
  uint32_t blockSize = 0;
  JournalHeaderInfo header;
  std::vector<JournalTransaction> transactions;  // in replay order
  JournalEnd end = JournalEnd::EndOfChain;
  uint32_t endIndex = 0;  // log index where the walk stopped
  uint32_t endHome = 0;   // BlockOutOfRange, HomeInJournal: the home block named

  uint32_t BlockAt(uint64_t index) const { return firstBlock + static_cast<uint32_t>(index % size); }
  // For every home block the transactions log, the log block that holds
  // its newest copy; by home block.
  std::vector<LoggedCopy> NewestCopies() const;
};

// Walks the journal that `sb` (read from `partition`) describes.
// Unsupported: the journal lives on another device. OutOfRange: its area or
// header lies outside the file system or the source. Corrupt: the header
// does not describe this journal or points outside it. Io: a read of the
// header, a description, a commit or a logged super block failed (the disk
// is failing). A damaged transaction is no error: the walk ends before it
// (see `end`).
// The work is bounded by the journal's size.
Result<JournalWalk> WalkJournal(const ByteSource& partition, const SuperBlock& sb);

}  // namespace pelidor
