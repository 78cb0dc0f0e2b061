#include "partition/partition_table.h"

#include <iterator>
#include <map>

#include "partition/gpt.h"
#include "partition/mbr.h"

namespace pelidor {
namespace {

// Drops what no sound table holds. Overlaps are settled in table order: the
// first claimant of a range keeps it.
std::vector<PartitionExtent> KeepSound(const std::vector<PartitionExtent>& listed, uint64_t diskSize) {
  std::vector<PartitionExtent> kept;
  std::map<uint64_t, uint64_t> claimed;  // start -> end of each kept range; they never overlap
  for (const PartitionExtent& p : listed) {
    if (p.length == 0 || p.offset >= diskSize) continue;
    uint64_t end = p.offset + p.length;
    if (end < p.offset) continue;
    auto next = claimed.lower_bound(p.offset);
    if (next != claimed.end() && next->first < end) continue;
    if (next != claimed.begin() && std::prev(next)->second > p.offset) continue;
    claimed.emplace(p.offset, end);
    kept.push_back(p);
  }
  return kept;
}

}  // namespace

std::vector<PartitionExtent> FindPartitions(const ByteSource& disk) {
  MbrTable mbr = ReadMbr(disk);
  // A signed MBR without a protective entry is the table; otherwise a GPT
  // may be there (its protective MBR may also have been wiped).
  if (mbr.present && !mbr.protective) return KeepSound(mbr.partitions, disk.Size());
  if (Result<std::vector<PartitionExtent>> gpt = ReadGpt(disk)) return KeepSound(*gpt, disk.Size());
  // A hybrid MBR's own entries still describe real partitions.
  return KeepSound(mbr.partitions, disk.Size());
}

}  // namespace pelidor
