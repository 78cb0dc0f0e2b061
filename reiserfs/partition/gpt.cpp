/*
 * Finds a GPT by trying the header at LBA 1 and then the possible backup positions, first with
 * 512-byte and then with 4096-byte sectors. A header must pass its own CRC and field checks before
 * its entry array is read, and the array must match the CRC held in that header. The first header
 * and array that both hold up supply the partitions. One flag, shared by all attempts of a pass,
 * records whether any signature was seen and decides if the second sector size is tried.
 */
#include "partition/gpt.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "core/byte_view.h"
#include "partition/crc32.h"
#include "partition/partition_layout.h"

namespace pelidor {
namespace {

struct GptHeader {
  uint64_t myLba = 0;
  uint64_t alternateLba = 0;
  uint64_t firstUsable = 0;
  uint64_t lastUsable = 0;
  uint64_t entriesLba = 0;
  uint32_t entryCount = 0;
  uint32_t entrySize = 0;
  uint32_t entriesCrc = 0;
};

constexpr uint64_t kMaxU64 = std::numeric_limits<uint64_t>::max();

// The byte offset of `lba`, or false when it does not fit 64 bits.
bool ByteOffset(uint64_t lba, uint32_t sectorSize, uint64_t& offset) {
  if (lba > kMaxU64 / sectorSize) return false;
  offset = lba * sectorSize;
  return true;
}

// Whether a header lies at `lba` and checks out. `sawSignature` notes that
// something claimed to be one.
Result<GptHeader> ReadHeader(const ByteSource& disk, uint64_t lba, uint32_t sectorSize, bool& sawSignature) {
  // The order matters: signature, then size, then CRC, and only then are the other fields
  // believed. NotFound means no signature; Corrupt means a signature whose header fails a check.
  uint64_t at = 0;
  if (!ByteOffset(lba, sectorSize, at)) return Error::OutOfRange;
  std::vector<uint8_t> sector(sectorSize);
  if (Status read = disk.ReadAt(at, sector.data(), sector.size()); !read) return read.error();
  const ByteView h(sector.data(), sector.size());
  if (!h.Matches(offsetof(GptHeaderLayout, signature), kGptSignature)) return Error::NotFound;
  sawSignature = true;

  using L = GptHeaderLayout;
  uint32_t headerSize = PELIDOR_FIELD(h, L, headerSize);
  // The size comes from the disk and sets how far the CRC reads, so it is bounded by the sector
  // before use.
  if (headerSize < sizeof(L) || !h.Contains(0, headerSize)) return Error::Corrupt;
  uint32_t stored = PELIDOR_FIELD(h, L, headerCrc);
  // The CRC was computed with its own field as zero. The stored value is taken out first, because
  // `h` views this same buffer.
  std::memset(sector.data() + offsetof(L, headerCrc), 0, sizeof(L::headerCrc));
  if (Crc32(h.data(), headerSize) != stored) return Error::Corrupt;

  GptHeader header;
  header.myLba = PELIDOR_FIELD(h, L, myLba);
  header.alternateLba = PELIDOR_FIELD(h, L, alternateLba);
  header.firstUsable = PELIDOR_FIELD(h, L, firstUsableLba);
  header.lastUsable = PELIDOR_FIELD(h, L, lastUsableLba);
  header.entriesLba = PELIDOR_FIELD(h, L, entriesLba);
  header.entryCount = PELIDOR_FIELD(h, L, entryCount);
  header.entrySize = PELIDOR_FIELD(h, L, entrySize);
  header.entriesCrc = PELIDOR_FIELD(h, L, entriesCrc);

  // A header that names another LBA is a copy in the wrong place, even if its CRC matches.
  if (header.myLba != lba) return Error::Corrupt;
  if (header.firstUsable > header.lastUsable) return Error::Corrupt;
  if (header.entrySize < sizeof(GptEntryLayout) || header.entrySize % 8 != 0) return Error::Corrupt;
  // Multiplied in 64 bits so two large 32-bit values cannot wrap past the limit; this bounds the
  // allocation in ReadEntries.
  if (uint64_t{header.entryCount} * header.entrySize > kMaxGptArrayBytes) return Error::Corrupt;
  return header;
}

// The header's entry array, decoded, if its CRC matches.
Result<std::vector<PartitionExtent>> ReadEntries(const ByteSource& disk, const GptHeader& header, uint32_t sectorSize) {
  uint64_t at = 0;
  if (!ByteOffset(header.entriesLba, sectorSize, at)) return Error::OutOfRange;
  std::vector<uint8_t> array(size_t{header.entryCount} * header.entrySize);
  if (Status read = disk.ReadAt(at, array.data(), array.size()); !read) return read.error();
  if (Crc32(array.data(), array.size()) != header.entriesCrc) return Error::Corrupt;

  static constexpr uint8_t kUnused[sizeof(GptEntryLayout::typeGuid)] = {};
  const ByteView entries(array.data(), array.size());
  std::vector<PartitionExtent> partitions;
  // Unused slots may lie between used ones, so the scan covers the whole array. The stride is the
  // header's entrySize, which may exceed the layout's 128 bytes.
  for (uint32_t i = 0; i < header.entryCount; ++i) {
    const ByteView e = entries.Slice(size_t{i} * header.entrySize, header.entrySize).value_or(ByteView());
    if (e.Matches(offsetof(GptEntryLayout, typeGuid), kUnused)) continue;
    uint64_t first = PELIDOR_FIELD(e, GptEntryLayout, firstLba);
    uint64_t last = PELIDOR_FIELD(e, GptEntryLayout, lastLba);
    if (first > last || first < header.firstUsable || last > header.lastUsable) continue;
    uint64_t offset = 0;
    uint64_t end = 0;
    // The last LBA is inclusive, hence the + 1, which would wrap for the maximum value. With
    // 512-byte sectors, LBAs 2048 to 4095 give offset 1048576 and length 1048576.
    if (last == kMaxU64 || !ByteOffset(first, sectorSize, offset) || !ByteOffset(last + 1, sectorSize, end)) continue;
    // The number comes from the slot, not from the count kept, so skipped entries do not renumber
    // later ones.
    partitions.push_back({i + 1, offset, end - offset});
  }
  return partitions;
}

Result<std::vector<PartitionExtent>> ReadGptWithSectorSize(const ByteSource& disk, uint32_t sectorSize,
                                                           bool& sawSignature) {
  std::vector<uint64_t> backups;
  Result<GptHeader> primary = ReadHeader(disk, 1, sectorSize, sawSignature);
  if (primary) {
    if (auto entries = ReadEntries(disk, *primary, sectorSize)) return entries;
    // Reached when the primary header is sound but its array is not; only a sound header's pointer
    // is worth following.
    backups.push_back(primary->alternateLba);
  }
  // The backup normally lies in the last sector; the primary's pointer may
  // differ (a disk copied onto a larger one), so try both.
  uint64_t sectors = disk.Size() / sectorSize;
  if (sectors > 1) backups.push_back(sectors - 1);
  for (size_t i = 0; i < backups.size(); ++i) {
    uint64_t lba = backups[i];
    // LBA 0 and 1 cannot hold a backup, and a position already tried is skipped: with 999 listed
    // twice, the second is passed over.
    if (lba <= 1 || std::find(backups.begin(), backups.begin() + i, lba) != backups.begin() + i) continue;
    Result<GptHeader> backup = ReadHeader(disk, lba, sectorSize, sawSignature);
    if (!backup) continue;
    if (auto entries = ReadEntries(disk, *backup, sectorSize)) return entries;
  }
  return Error::Corrupt;
}

}  // namespace

Result<std::vector<PartitionExtent>> ReadGpt(const ByteSource& disk) {
  bool sawSignature = false;
  if (auto entries = ReadGptWithSectorSize(disk, 512, sawSignature)) return entries;
  // Disks with 4 KiB logical sectors put the header at byte 4096; try them
  // only when nothing at the 512-byte positions claimed to be a GPT.
  if (sawSignature) return Error::Corrupt;
  return ReadGptWithSectorSize(disk, 4096, sawSignature);
}

}  // namespace pelidor
