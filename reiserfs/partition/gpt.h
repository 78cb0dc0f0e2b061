// GUID partition tables: header and entry array, both CRC-checked, primary
// first and the backup copy when the primary is damaged.
#pragma once

#include <vector>

#include "partition/partition_table.h"

namespace pelidor {

// Entries larger than this (count x size) are refused as absurd.
inline constexpr uint64_t kMaxGptArrayBytes = 4u << 20;

// The partitions of the disk's GPT (512-byte sectors, or 4096 when only a
// header at byte 4096 is sound). Corrupt when no copy of header and array is
// sound. Entries are checked against the header's usable range, not yet
// against the disk size or each other.
Result<std::vector<PartitionExtent>> ReadGpt(const ByteSource& disk);

}  // namespace pelidor
