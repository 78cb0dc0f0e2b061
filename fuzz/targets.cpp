#include "targets.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "discovery/partition_probe.h"
#include "exercise.h"
#include "format/superblock.h"
#include "input_format.h"
#include "journal/journal_walk.h"
#include "journal/replay.h"

namespace pelidor::fuzz {
namespace {

VolumeOptions OptionsOf(const FuzzImage& image) {
  VolumeOptions options;
  options.cacheBytes = image.cacheBytes;
  options.replayJournal = image.replayJournal;
  return options;
}

}  // namespace

void RunPartitionInput(const uint8_t* data, size_t size) {
  const FuzzImage image = DecodeImage(data, size);
  ExercisePartition(MakeImageSource(image), OptionsOf(image), Budget{});
}

void RunJournalInput(const uint8_t* data, size_t size) {
  const FuzzImage image = DecodeImage(data, size);
  const SourcePtr partition = MakeImageSource(image);
  const Result<SuperBlock> sb = ReadSuperBlock(*partition);
  if (!sb) return;
  const Result<JournalWalk> walk = WalkJournal(*partition, *sb);
  const Result<SourcePtr> applied = ApplyJournal(partition, *sb);
  // Only a failing read refuses the replay, and the walk sees it too.
  PROMISE(applied || (applied.error() == Error::Io && !walk && walk.error() == Error::Io));
  if (!applied) return;
  const SourcePtr replayed = *applied;
  PROMISE(replayed->Size() == partition->Size());
  Result<SuperBlock> again = ReadSuperBlock(*replayed);
  (void)again;
  if (!walk) return;

  // Each replayed block reads as its newest logged copy, alone and inside a
  // range that spans its neighbours. A home block past the end of a source
  // cut short stays unreadable, like every block there.
  const uint32_t bs = sb->blockSize;
  std::vector<uint8_t> one(bs), copy(bs), span(3 * size_t{bs});
  size_t checked = 0;
  for (const LoggedCopy& newest : walk->NewestCopies()) {
    if (++checked > 64) break;
    const uint64_t home = newest.home, logged = newest.logged;
    if ((home + 1) * bs > partition->Size()) {
      PROMISE(!replayed->ReadAt(home * bs, one.data(), bs).ok());
      continue;
    }
    const bool readable = replayed->ReadAt(home * bs, one.data(), bs).ok();
    PROMISE(readable == partition->ReadAt(logged * bs, copy.data(), bs).ok());
    PROMISE(!readable || std::memcmp(one.data(), copy.data(), bs) == 0);
    if (home == 0 || !replayed->ReadAt((home - 1) * bs, span.data(), span.size())) continue;
    for (uint64_t i = 0; i < 3; ++i) {
      PROMISE(replayed->ReadAt((home - 1 + i) * bs, one.data(), bs).ok());
      PROMISE(std::memcmp(one.data(), span.data() + i * bs, bs) == 0);
    }
  }
}

void RunDiskInput(const uint8_t* data, size_t size) {
  const FuzzImage image = DecodeImage(data, size);
  const SourcePtr disk = MakeImageSource(image);
  const std::vector<PartitionExtent> table = FindPartitions(*disk);
  for (const PartitionExtent& p : table) PROMISE(p.offset < disk->Size() && p.number != 0);
  const std::vector<PartitionExtent> found = FindReiserFsPartitions(disk);
  // Smaller budgets per partition: a disk may hold several.
  Budget budget;
  budget.entries = 1024;
  budget.bytesTotal = 512u << 10;
  size_t opened = 0;
  for (const PartitionExtent& p : found) {
    if (++opened > 4) break;
    PartitionExtent extent;
    Result<SourcePtr> partition = OpenReiserFsPartition(disk, p.number, &extent);
    PROMISE(partition.ok() && extent == p);
    // Bounded to its extent: nothing of the disk past it is reachable.
    PROMISE((*partition)->Size() <= p.length && p.offset + (*partition)->Size() <= disk->Size());
    ExercisePartition(*partition, OptionsOf(image), budget);
  }
  PROMISE(!OpenReiserFsPartition(disk, 1000).ok());
}

}  // namespace pelidor::fuzz
