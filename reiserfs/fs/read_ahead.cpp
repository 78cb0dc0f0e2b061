/*
 * Turns block lists into prefetch requests on worker threads and decides how many parts a large
 * read is split into. Readers share one mutex-guarded record of the last hinted file, so a claim
 * for another file replaces it.
 */
#include "fs/read_ahead.h"

#include <algorithm>

namespace pelidor {

ReadAhead::ReadAhead(SourcePtr source, uint32_t blockSize, const ReadAheadSettings& settings)
    : source_(std::move(source)),
      blockSize_(blockSize),
      distance_(settings.distanceBytes),
      sharedRead_(std::max(settings.sharedReadBytes, kStretchBytes)),
      threads_(settings.distanceBytes != 0 ? settings.workers : 0),
      workers_(threads_) {}

bool ReadAhead::ClaimFileHint(const ObjectKey& key, uint64_t from, uint64_t through) {
  std::lock_guard lock(hintMutex_);
  // With a distance of 8 MiB and hints through 10 MiB, a claim from 5 MiB is refused and one from
  // 6 MiB succeeds.
  if (hintedKey_ == key && from + distance_ / 2 < hintedThrough_) return false;
  hintedKey_ = key;
  hintedThrough_ = through;
  return true;
}

void ReadAhead::HintBlocks(std::vector<uint32_t> blocks) {
  if (blocks.empty() || !Running()) return;
  workers_.Post([this, blocks = std::move(blocks)]() mutable { Prefetch(blocks); });
}

void ReadAhead::HintLater(std::function<std::vector<uint32_t>()> collect) {
  if (!Running()) return;
  workers_.Post([this, collect = std::move(collect)] {
    std::vector<uint32_t> blocks = collect();
    Prefetch(blocks);
  });
}

void ReadAhead::Prefetch(std::vector<uint32_t>& blocks) const {
  std::sort(blocks.begin(), blocks.end());
  for (size_t i = 0; i < blocks.size();) {
    size_t j = i + 1;
    while (j < blocks.size() && blocks[j] <= blocks[j - 1] + kGapBlocks) ++j;
    // Blocks 10, 20 and 40 give two requests: 10 through 20, gap included, then 40.
    source_->Prefetch(uint64_t{blocks[i]} * blockSize_, (uint64_t{blocks[j - 1]} - blocks[i] + 1) * blockSize_);
    i = j;
  }
}

size_t ReadAhead::StretchesFor(size_t length) const {
  if (length < sharedRead_ || !Running()) return 1;
  // At least 1, as sharedRead_ is never below kStretchBytes.
  return std::min<size_t>(size_t{threads_} + 1, length / kStretchBytes);
}

}  // namespace pelidor
