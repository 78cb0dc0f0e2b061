// Where one partition lies on its disk.
#pragma once

#include <cstdint>

namespace pelidor {

// One data partition. `number` as Linux numbers it: MBR slots 1-4, logical
// partitions from 5 in chain order, GPT entry index + 1. 0 stands for a disk
// that is a partition as a whole.
struct PartitionExtent {
  uint32_t number = 0;
  uint64_t offset = 0;  // bytes from the start of the disk
  uint64_t length = 0;  // bytes, as the table declares (may run past a short image)
  friend bool operator==(const PartitionExtent&, const PartitionExtent&) = default;
};

}  // namespace pelidor
