#include "partition/mbr.h"

#include <cstring>
#include <set>

#include "core/byte_view.h"
#include "partition/partition_layout.h"

namespace pelidor {
namespace {

struct MbrEntry {
  uint8_t status = 0;
  uint8_t type = 0;
  uint32_t firstLba = 0;
  uint32_t sectorCount = 0;

  bool Empty() const { return type == static_cast<uint8_t>(MbrType::Empty) || sectorCount == 0; }
  bool Container() const {
    return type == static_cast<uint8_t>(MbrType::Extended) || type == static_cast<uint8_t>(MbrType::ExtendedLba) ||
           type == static_cast<uint8_t>(MbrType::LinuxExtended);
  }
  // Any other status byte means the sector is not a partition table entry
  // (boot code, a file system's boot sector) or was overwritten.
  bool StatusSound() const { return status == 0x00 || status == 0x80; }
};

struct Sector {
  uint8_t bytes[kSectorSize];
  ByteView View() const { return ByteView(bytes, sizeof bytes); }
  bool Signed() const { return View().Matches(offsetof(MbrSectorLayout, signature), kMbrSignature); }
  MbrEntry Entry(int slot) const {
    const ByteView e = View()
                           .Slice(offsetof(MbrSectorLayout, entries) + size_t(slot) * sizeof(MbrEntryLayout),
                                  sizeof(MbrEntryLayout))
                           .value_or(ByteView());
    MbrEntry entry;
    entry.status = PELIDOR_FIELD(e, MbrEntryLayout, status);
    entry.type = PELIDOR_FIELD(e, MbrEntryLayout, type);
    entry.firstLba = PELIDOR_FIELD(e, MbrEntryLayout, firstLba);
    entry.sectorCount = PELIDOR_FIELD(e, MbrEntryLayout, sectorCount);
    return entry;
  }
};

bool ReadSector(const ByteSource& disk, uint64_t lba, Sector& sector) {
  return static_cast<bool>(disk.ReadAt(lba * kSectorSize, sector.bytes, kSectorSize));
}

PartitionExtent Extent(uint32_t number, uint64_t firstLba, uint64_t count) {
  return {number, firstLba * kSectorSize, count * kSectorSize};
}

// Logical partitions of the extended partition [start, start + count). Every
// EBR and every logical partition must lie inside it; a link that leaves it,
// revisits an EBR or exceeds the cap ends the chain.
void WalkChain(const ByteSource& disk, uint64_t start, uint64_t count, uint32_t& nextNumber,
               std::vector<PartitionExtent>& out) {
  const uint64_t end = start + count;  // both below 2^33: no overflow
  std::set<uint64_t> visited;
  uint64_t ebr = start;
  for (uint32_t hop = 0; hop < kMaxLogicalPartitions; ++hop) {
    if (ebr < start || ebr >= end || !visited.insert(ebr).second) return;
    Sector sector;
    if (!ReadSector(disk, ebr, sector) || !sector.Signed()) return;
    MbrEntry logical = sector.Entry(0);
    if (!logical.Empty() && !logical.Container() && logical.StatusSound()) {
      uint32_t number = nextNumber++;
      uint64_t first = ebr + logical.firstLba;
      // A logical partition begins after its own EBR.
      if (logical.firstLba != 0 && first + logical.sectorCount <= end) out.push_back(Extent(number, first, logical.sectorCount));
    }
    MbrEntry link = sector.Entry(1);
    if (link.Empty() || !link.Container()) return;
    ebr = start + link.firstLba;
  }
}

}  // namespace

MbrTable ReadMbr(const ByteSource& disk) {
  MbrTable table;
  Sector mbr;
  if (!ReadSector(disk, 0, mbr) || !mbr.Signed()) return table;
  table.present = true;
  for (int slot = 0; slot < 4; ++slot) {
    MbrEntry entry = mbr.Entry(slot);
    if (entry.Empty() || !entry.StatusSound()) continue;
    if (entry.type == static_cast<uint8_t>(MbrType::GptProtective)) {
      table.protective = true;
    } else if (!entry.Container()) {
      table.partitions.push_back(Extent(static_cast<uint32_t>(slot + 1), entry.firstLba, entry.sectorCount));
    }
  }
  uint32_t nextNumber = kFirstLogicalNumber;
  for (int slot = 0; slot < 4; ++slot) {
    MbrEntry entry = mbr.Entry(slot);
    if (!entry.Empty() && entry.StatusSound() && entry.Container())
      WalkChain(disk, entry.firstLba, entry.sectorCount, nextNumber, table.partitions);
  }
  return table;
}

}  // namespace pelidor
