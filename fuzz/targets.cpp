#include "targets.h"

#include "exercise.h"
#include "input_format.h"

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

void RunDiskInput(const uint8_t* data, size_t size) {
  const FuzzImage image = DecodeImage(data, size);
  (void)OptionsOf;
  (void)image;
  // Detection over a whole disk in memory comes with the partition tables.
}

}  // namespace pelidor::fuzz
