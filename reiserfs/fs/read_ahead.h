// The read-ahead of one Volume: the workers, the hints they send to the
// operating system (in runs of neighbouring blocks), how far each file was
// hinted, and the rule by which a large read is shared among the workers.
// File reading is handed one explicitly (none: off). Its threads start
// with StartThreads only; until then every hint is dropped and every read
// is the caller's own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "core/worker_pool.h"
#include "format/object.h"
#include "io/byte_source.h"

namespace pelidor {

struct ReadAheadSettings {
  // How far past a read a hint may reach (0: no read-ahead, no threads).
  size_t distanceBytes = 0;
  // Threads beside the caller (0: none, so no hints and no shared reads).
  unsigned workers = 0;
  // Reads of at least this many bytes are shared among the workers.
  size_t sharedReadBytes = 0;
};

class ReadAhead {
 public:
  // Shared reads are cut into stretches of at least this many bytes:
  // below, handing a stretch to a thread costs more than it saves.
  static constexpr size_t kStretchBytes = size_t{1} << 20;
  // Blocks this close are hinted in one run: one request is cheaper than two.
  static constexpr uint32_t kGapBlocks = 16;

  ReadAhead(SourcePtr source, uint32_t blockSize, const ReadAheadSettings& settings);
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  void StartThreads() { workers_.Start(); }
  bool Running() const { return workers_.Running(); }

  // How far past a read its hint reaches; 0 while no hint can be sent.
  size_t distance() const { return Running() ? distance_ : 0; }
  // The size bulk readers read at once: a read this large is shared.
  size_t PreferredReadSize() const { return sharedRead_; }

  // Whether bytes up to `through` of `key` need a hint still, noting them
  // as hinted when they do: reads that follow each other through a file
  // hint each stretch once (the next hint goes out once the reader is
  // within half the distance of the last one's end).
  bool ClaimFileHint(const ObjectKey& key, uint64_t from, uint64_t through);

  // Hints `blocks` from a worker, in runs (kGapBlocks).
  void HintBlocks(std::vector<uint32_t> blocks);
  // Runs `collect` on a worker and hints the blocks it returns.
  void HintLater(std::function<std::vector<uint32_t>()> collect);

  // The stretches a read of `length` bytes is shared in: 1 (not shared)
  // below the shared-read size or while the threads do not run.
  size_t StretchesFor(size_t length) const;
  // Runs part(0) .. part(count - 1) side by side, the caller taking part.
  void ForEach(size_t count, const std::function<void(size_t)>& part) { workers_.ForEach(count, part); }

 private:
  void Prefetch(std::vector<uint32_t>& blocks) const;

  SourcePtr source_;
  const uint64_t blockSize_;
  const size_t distance_;
  const size_t sharedRead_;
  const unsigned threads_;
  std::mutex hintMutex_;
  ObjectKey hintedKey_{};
  uint64_t hintedThrough_ = 0;
  // Last: destroyed first, so no worker outlives what its tasks use.
  WorkerPool workers_;
};

}  // namespace pelidor
