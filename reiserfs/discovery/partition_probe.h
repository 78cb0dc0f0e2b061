// Which partitions of a place hold ReiserFS. Works over any source (an image
// file, a device, a memory buffer) and is safe over any bytes.
#pragma once

#include <cstdint>
#include <vector>

#include "io/byte_source.h"
#include "partition/partition_table.h"

namespace pelidor {

// The ReiserFS partitions of `disk`. A disk whose own super block is sound is
// one partition as a whole ({0, 0, size}); its first 64 KiB is then not read
// as a table. Otherwise every partition of its table is probed, whatever its
// type code says, and the ReiserFS ones are returned in table order. A super
// block whose magic is sound but other fields impossible still makes a
// ReiserFS partition (salvage may read it), but never outranks a table that
// names partitions.
std::vector<PartitionExtent> FindReiserFsPartitions(const SourcePtr& disk);

// True when what would tell whether `disk` holds ReiserFS does not read (an
// I/O error at its table or at a super block's places): finding nothing
// there is then a read error, not the absence of a file system.
bool ProbeReadFailed(const SourcePtr& disk);

// Partition `number` of `disk` (0: the disk as a whole), bounded to its
// extent. NotFound when the table lists no such partition; Corrupt (or the
// super block's failure) when it holds no ReiserFS.
Result<SourcePtr> OpenReiserFsPartition(const SourcePtr& disk, uint32_t number, PartitionExtent* extent = nullptr);

}  // namespace pelidor
