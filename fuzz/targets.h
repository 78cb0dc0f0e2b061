// The fuzz targets' bodies, apart from libFuzzer's entry point so that the
// ordinary test build can replay the regression inputs and seeds too.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pelidor::fuzz {

// The input is one partition.
void RunPartitionInput(const uint8_t* data, size_t size);
// The input is one partition; only its journal is walked and laid over
// it, and the overlay is read back block by block and in ranges.
void RunJournalInput(const uint8_t* data, size_t size);
// The input is a whole disk: its partitions are detected, and each
// ReiserFS one is opened and walked.
void RunDiskInput(const uint8_t* data, size_t size);

}  // namespace pelidor::fuzz
