// The partitions a disk's table lists: MBR primaries, the logical
// partitions of its extended partitions, or GPT entries. Layouts:
// partition_layout.h.
#pragma once

#include <cstdint>
#include <vector>

#include "byte_source.h"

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

// The disk's data partitions in table order; containers (extended, GPT
// protective) are not among them. Reads only the table's own sectors, so it
// is cheap and safe over any bytes. What is unsound is passed over: empty
// entries, partitions that start at or past the disk's end, a partition that
// overlaps an earlier one, logical partitions outside their extended
// partition, GPT entries outside the header's usable range. A GPT is trusted
// only with matching CRCs (primary, else backup); when no copy is sound it
// yields nothing. Empty when the disk has no table.
std::vector<PartitionExtent> FindPartitions(const ByteSource& disk);

}  // namespace pelidor
