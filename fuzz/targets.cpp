#include "targets.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "exercise.h"
#include "input_format.h"
#include "journal.h"
#include "journal_walk.h"
#include "superblock.h"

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
  const SourcePtr replayed = ApplyJournal(partition, *sb);
  if (replayed->Size() != partition->Size()) std::abort();
  Result<SuperBlock> again = ReadSuperBlock(*replayed);
  (void)again;
  if (!walk) return;

  // Each replayed block reads as its newest logged copy, alone and inside a
  // range that spans its neighbours.
  const uint32_t bs = sb->blockSize;
  std::vector<uint8_t> one(bs), copy(bs), span(3 * size_t{bs});
  size_t checked = 0;
  for (const auto& [home, logged] : walk->Remap()) {
    if (++checked > 64) break;
    const bool readable = replayed->ReadAt(home * bs, one.data(), bs).ok();
    if (readable != partition->ReadAt(logged * bs, copy.data(), bs).ok()) std::abort();
    if (readable && std::memcmp(one.data(), copy.data(), bs) != 0) std::abort();
    if (home == 0 || !replayed->ReadAt((home - 1) * bs, span.data(), span.size())) continue;
    for (uint64_t i = 0; i < 3; ++i) {
      if (!replayed->ReadAt((home - 1 + i) * bs, one.data(), bs)) std::abort();
      if (std::memcmp(one.data(), span.data() + i * bs, bs) != 0) std::abort();
    }
  }
}

void RunDiskInput(const uint8_t* data, size_t size) {
  const FuzzImage image = DecodeImage(data, size);
  (void)OptionsOf;
  (void)image;
  // Detection over a whole disk in memory comes with the partition tables.
}

}  // namespace pelidor::fuzz
