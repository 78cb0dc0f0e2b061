#include "discovery/partition_probe.h"

#include <algorithm>

#include "format/superblock.h"

namespace pelidor {
namespace {

// How the disk as a whole holds a file system: a sound super block makes
// it one partition whatever its first 64 KiB say; one with impossible
// fields only when no table there names a partition.
bool WholeDisk(const ByteSource& disk, const std::vector<PartitionExtent>& table) {
  Result<SuperBlock> sb = ProbeSuperBlock(disk);
  return sb && (sb->faults == 0 || table.empty());
}

bool HoldsReiserFs(const SourcePtr& disk, const PartitionExtent& p) {
  return static_cast<bool>(ProbeSuperBlock(*MakeSliceSource(disk, p.offset, p.length)));
}

}  // namespace

std::vector<PartitionExtent> FindReiserFsPartitions(const SourcePtr& disk) {
  if (FindSuperBlock(*disk)) return {{0, 0, disk->Size()}};
  const std::vector<PartitionExtent> table = FindPartitions(*disk);
  if (WholeDisk(*disk, table)) return {{0, 0, disk->Size()}};
  std::vector<PartitionExtent> found;
  for (const PartitionExtent& p : table)
    if (HoldsReiserFs(disk, p)) found.push_back(p);
  return found;
}

bool ProbeReadFailed(const SourcePtr& disk) {
  uint8_t sectors[1024];
  if (Status read = disk->ReadAt(0, sectors, static_cast<size_t>(std::min<uint64_t>(sizeof sectors, disk->Size())));
      !read && read.error() == Error::Io)
    return true;
  if (Result<SuperBlock> sb = FindSuperBlock(*disk); !sb && sb.error() == Error::Io) return true;
  for (const PartitionExtent& p : FindPartitions(*disk)) {
    Result<SuperBlock> sb = FindSuperBlock(*MakeSliceSource(disk, p.offset, p.length));
    if (!sb && sb.error() == Error::Io) return true;
  }
  return false;
}

Result<SourcePtr> OpenReiserFsPartition(const SourcePtr& disk, uint32_t number, PartitionExtent* extent) {
  Result<SuperBlock> own = FindSuperBlock(*disk);
  const bool sound = own.ok();
  const std::vector<PartitionExtent> table = sound ? std::vector<PartitionExtent>{} : FindPartitions(*disk);
  const bool whole = sound || WholeDisk(*disk, table);
  if (number == 0) {
    // A super block that cannot be read is a read error, not "no ReiserFS".
    if (!whole) return own.error() == Error::Io ? Error::Io : Error::Corrupt;
    if (extent != nullptr) *extent = {0, 0, disk->Size()};
    return disk;
  }
  if (whole) return Error::NotFound;  // a file system's first 64 KiB is no table
  for (const PartitionExtent& p : table) {
    if (p.number != number) continue;
    SourcePtr slice = MakeSliceSource(disk, p.offset, p.length);
    if (Result<SuperBlock> sb = ProbeSuperBlock(*slice); !sb) return sb.error();
    if (extent != nullptr) *extent = p;
    return slice;
  }
  // A table whose first sectors (the MBR, the GPT header) cannot be read
  // lists nothing: that is a read error, not "no such partition".
  uint8_t sectors[1024];
  if (Status read = disk->ReadAt(0, sectors, static_cast<size_t>(std::min<uint64_t>(sizeof sectors, disk->Size())));
      !read && read.error() == Error::Io)
    return Error::Io;
  return Error::NotFound;
}

}  // namespace pelidor
