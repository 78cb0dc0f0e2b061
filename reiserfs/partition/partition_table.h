// The partitions a disk's table lists: MBR primaries, the logical
// partitions of its extended partitions, or GPT entries. Layouts:
// partition_layout.h.
#pragma once

#include <cstdint>
#include <vector>

#include "io/byte_source.h"
#include "partition/partition_extent.h"

namespace pelidor {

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
