// MBR primary entries and the EBR chains of extended partitions.
#pragma once

#include <vector>

#include "partition/partition_table.h"

namespace pelidor {

struct MbrTable {
  bool present = false;     // sector 0 carries the 0x55AA signature
  bool protective = false;  // one entry is of type 0xEE: the real table is a GPT
  std::vector<PartitionExtent> partitions;  // primaries, then logical partitions
};

// Decodes sector 0 and walks every extended partition's chain (bounded: each
// EBR visited once, at most kMaxLogicalPartitions links, all inside the
// extended partition). Partitions are not yet checked against the disk size
// or each other.
MbrTable ReadMbr(const ByteSource& disk);

inline constexpr uint32_t kMaxLogicalPartitions = 256;

}  // namespace pelidor
