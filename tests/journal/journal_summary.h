// The fixtures' `.journal` summaries (what the kernel's replay applied,
// block by block) and the partition bytes a replay must show, built from
// them alone.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pelidor::test {

struct SummaryTransaction {
  uint32_t id = 0;
  uint32_t mountId = 0;
  uint32_t descriptionBlock = 0;  // file-system block numbers
  uint32_t length = 0;
  uint32_t commitBlock = 0;
  bool wraps = false;
  std::vector<uint32_t> homeBlocks;
};

struct JournalSummary {
  uint32_t firstBlock = 0;
  uint32_t size = 0;
  uint32_t headerBlock = 0;
  uint32_t lastFlushTransId = 0;
  uint32_t firstUnflushedOffset = 0;
  uint32_t mountId = 0;
  uint32_t nextOffset = 0;
  bool crossesEnd = false;
  std::vector<SummaryTransaction> transactions;
};

// Throws std::runtime_error when the file cannot be read or parsed.
JournalSummary ReadJournalSummary(const std::string& path);

// The whole image as bytes.
std::vector<uint8_t> LoadImage(const std::string& path);

// `image` with the transactions of `summary` up to id `lastId` (0: none)
// laid over their home blocks, in order, each home block taking the log
// block that follows the description at its position.
std::vector<uint8_t> ReplayedImage(std::vector<uint8_t> image, const JournalSummary& summary, uint32_t lastId,
                                   uint32_t blockSize);

}  // namespace pelidor::test
