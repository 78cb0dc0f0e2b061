// Writes journal transactions into an image held in memory, by the
// format's rules alone, for journals no kernel wrote (another placement,
// hostile chains).
#pragma once

#include <cstdint>
#include <vector>

namespace pelidor::test {

struct JournalGeometry {
  uint32_t blockSize = 0;
  uint32_t firstBlock = 0;  // block of log index 0
  uint32_t size = 0;        // log blocks; the header block follows them
};

// The geometry the image's own super block (at 64 KiB) gives.
JournalGeometry GeometryOf(const std::vector<uint8_t>& image);

struct LoggedBlock {
  uint32_t home = 0;
  std::vector<uint8_t> content;  // one block
};

// Writes the header block: `lastFlush`, `firstUnflushed`, `mountId`, then
// the super block's journal fields (its bytes 12..43), as mkreiserfs does.
void WriteJournalHeader(std::vector<uint8_t>& image, const JournalGeometry& g, uint32_t lastFlush,
                        uint32_t firstUnflushed, uint32_t mountId);

// Writes a description at log index `at`, the logged blocks after it and the
// commit block, wrapping at the end of the log. Returns the next index.
uint32_t WriteTransaction(std::vector<uint8_t>& image, const JournalGeometry& g, uint32_t at, uint32_t id,
                          uint32_t mountId, const std::vector<LoggedBlock>& blocks);

// The bytes of log index `index`.
std::vector<uint8_t> LogBlock(const std::vector<uint8_t>& image, const JournalGeometry& g, uint32_t index);

}  // namespace pelidor::test
