// Small partitioned disks built in memory, for the damaged-table cases.
// Offsets are in 512-byte sectors unless a name says otherwise.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace pelidor::test {

// A ReiserFS super block that passes every check but needs only 18 blocks of
// 4 KiB (root block 17): sample.img's own, with block count and root moved.
std::vector<uint8_t> SmallSuperBlock();
inline constexpr uint32_t kMarkedSectors = 18 * 8;  // sectors a marked partition needs

struct GptPart {
  uint32_t index;  // entry slot; the partition number is index + 1
  uint64_t first;
  uint64_t last;   // inclusive
};

class DiskBuilder {
 public:
  explicit DiskBuilder(uint64_t sectors, uint32_t sectorSize = 512);

  // An MBR entry; `status` other than 0 or 0x80 marks a damaged entry.
  DiskBuilder& Mbr(int slot, uint8_t type, uint32_t first, uint32_t count, uint8_t status = 0);
  // An EBR at `lba`: its logical partition (start relative to the EBR; count
  // 0 leaves it empty) and its link (start relative to the extended
  // partition's start; count 0 ends the chain).
  DiskBuilder& Ebr(uint32_t lba, uint32_t logicalStart, uint32_t logicalCount, uint32_t linkStart, uint32_t linkCount);
  // A protective MBR plus a GPT with 128 entries of 128 bytes: the primary
  // copy (header at 1, array at 2) lists `primary`, the backup (array before
  // the header in the last sector) lists `backup`.
  DiskBuilder& Gpt(const std::vector<GptPart>& primary, const std::vector<GptPart>& backup);
  DiskBuilder& Gpt(const std::vector<GptPart>& parts) { return Gpt(parts, parts); }
  // Changes fields of the GPT header at `lba` through `edit` (given the
  // sector's bytes), then recomputes its CRC.
  DiskBuilder& EditGptHeader(uint64_t lba, const std::function<void(uint8_t* header)>& edit);
  // Puts a sound super block at sector `lba` + 64 KiB.
  DiskBuilder& Mark(uint64_t lba);
  // Flips one byte, at a byte offset.
  DiskBuilder& Flip(uint64_t byteOffset);

  uint64_t LastLba() const { return bytes_.size() / sectorSize_ - 1; }
  uint32_t SectorSize() const { return sectorSize_; }
  const std::vector<uint8_t>& Bytes() const { return bytes_; }

 private:
  void WriteGptCopy(uint64_t headerLba, uint64_t alternateLba, uint64_t entriesLba, const std::vector<GptPart>& parts);
  void Put32(uint64_t at, uint32_t v);
  void Put64(uint64_t at, uint64_t v);

  uint32_t sectorSize_;
  std::vector<uint8_t> bytes_;
};

}  // namespace pelidor::test
