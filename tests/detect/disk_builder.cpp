/*
 * Lays out MBR, EBR and GPT structures in one zero-filled byte vector, bytes_, which the tests
 * then read as a disk. Each chained call writes at once, so a later call overwrites what an
 * earlier one put in the same place. The MBR, EBR and protective entries go through PutEntry, and
 * both GPT copies through WriteGptCopy. EditGptHeader, which needs a header already in place, and
 * Flip come after the table they alter.
 */
#include "disk_builder.h"

#include <cstring>
#include <fstream>
#include <stdexcept>

#include "fixtures.h"
#include "partition/crc32.h"

namespace pelidor::test {

std::vector<uint8_t> SmallSuperBlock() {
  std::ifstream in(FixturePath("sample.img"), std::ios::binary);
  std::vector<uint8_t> sb(204);
  in.seekg(65536);
  if (!in.read(reinterpret_cast<char*>(sb.data()), static_cast<std::streamsize>(sb.size())))
    throw std::runtime_error("cannot read sample.img");
  // The root right after the first bitmap (block 17), where the sample's
  // journal would start: it does not fit in 19 blocks, so there is none.
  const uint32_t blockCount = 19, root = 18;
  std::memcpy(sb.data() + 0, &blockCount, 4);  // little-endian host
  std::memcpy(sb.data() + 8, &root, 4);
  return sb;
}

DiskBuilder::DiskBuilder(uint64_t sectors, uint32_t sectorSize) : sectorSize_(sectorSize), bytes_(sectors * sectorSize) {}

void DiskBuilder::Put32(uint64_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes_.at(at + i) = static_cast<uint8_t>(v >> (8 * i));
}
void DiskBuilder::Put64(uint64_t at, uint64_t v) {
  for (int i = 0; i < 8; ++i) bytes_.at(at + i) = static_cast<uint8_t>(v >> (8 * i));
}

// Slots 0 to 3 fill bytes 446 to 509, right up to the signature; slot 1, for example, starts at
// 462. The sector is counted in 512 bytes whatever sectorSize_ is.
static void PutEntry(std::vector<uint8_t>& bytes, uint64_t sector, int slot, uint8_t type, uint32_t first, uint32_t count,
                     uint8_t status) {
  uint64_t e = sector * 512 + 446 + 16 * slot;
  bytes.at(e) = status;
  bytes.at(e + 4) = type;
  for (int i = 0; i < 4; ++i) {
    bytes.at(e + 8 + i) = static_cast<uint8_t>(first >> (8 * i));
    bytes.at(e + 12 + i) = static_cast<uint8_t>(count >> (8 * i));
  }
  bytes.at(sector * 512 + 510) = 0x55;
  bytes.at(sector * 512 + 511) = 0xAA;
}

DiskBuilder& DiskBuilder::Mbr(int slot, uint8_t type, uint32_t first, uint32_t count, uint8_t status) {
  PutEntry(bytes_, 0, slot, type, first, count, status);
  return *this;
}

DiskBuilder& DiskBuilder::Ebr(uint32_t lba, uint32_t logicalStart, uint32_t logicalCount, uint32_t linkStart,
                              uint32_t linkCount) {
  // A zero count also clears the type, which marks the slot as unused.
  PutEntry(bytes_, lba, 0, logicalCount != 0 ? 0x83 : 0, logicalStart, logicalCount, 0);
  PutEntry(bytes_, lba, 1, linkCount != 0 ? 0x05 : 0, linkStart, linkCount, 0);
  return *this;
}

// The order matters: the header stores a CRC of the entry array, so the array must be complete
// first.
void DiskBuilder::WriteGptCopy(uint64_t headerLba, uint64_t alternateLba, uint64_t entriesLba,
                               const std::vector<GptPart>& parts) {
  const uint64_t ss = sectorSize_;
  const uint64_t arrayBytes = 128 * 128;
  uint64_t array = entriesLba * ss;
  std::memset(bytes_.data() + array, 0, arrayBytes);
  for (const GptPart& p : parts) {
    uint64_t e = array + 128 * uint64_t{p.index};
    // Linux file system data, as stored on disk.
    static const uint8_t kLinux[16] = {0xAF, 0x3D, 0xC6, 0x0F, 0x83, 0x84, 0x72, 0x47,
                                       0x8E, 0x79, 0x3D, 0x69, 0xD8, 0x47, 0x7D, 0xE4};
    std::memcpy(bytes_.data() + e, kLinux, 16);
    // The other 15 bytes stay zero; adding 1 keeps slot 0's GUID from being all zeros.
    bytes_.at(e + 16) = static_cast<uint8_t>(p.index + 1);  // unique GUID
    Put64(e + 32, p.first);
    Put64(e + 40, p.last);
  }
  uint64_t h = headerLba * ss;
  std::memset(bytes_.data() + h, 0, ss);
  std::memcpy(bytes_.data() + h, "EFI PART", 8);
  Put32(h + 8, 0x00010000);
  Put32(h + 12, 92);
  Put64(h + 24, headerLba);
  Put64(h + 32, alternateLba);
  uint64_t arraySectors = arrayBytes / ss;
  Put64(h + 40, 2 + arraySectors);
  // With 2048 sectors of 512 bytes the array takes 32, so the last usable sector is 2047 - 1 - 32
  // = 2014, just before the backup array at 2015.
  Put64(h + 48, LastLba() - 1 - arraySectors);
  bytes_.at(h + 56) = 0x5A;  // disk GUID
  Put64(h + 72, entriesLba);
  Put32(h + 80, 128);
  Put32(h + 84, 128);
  Put32(h + 88, pelidor::Crc32(bytes_.data() + array, arrayBytes));
  // Comes last, while the CRC's own field is still zero from the memset.
  Put32(h + 16, pelidor::Crc32(bytes_.data() + h, 92));
}

DiskBuilder& DiskBuilder::Gpt(const std::vector<GptPart>& primary, const std::vector<GptPart>& backup) {
  uint64_t last = LastLba();
  // The MBR count field has 32 bits, so larger disks are capped.
  uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(last, 0xFFFFFFFF));
  PutEntry(bytes_, 0, 0, 0xEE, 1, count, 0);
  uint64_t arraySectors = 128 * 128 / sectorSize_;
  WriteGptCopy(1, last, 2, primary);
  WriteGptCopy(last, 1, last - arraySectors, backup);
  return *this;
}

// The array's CRC is not recomputed, so an edit to that field stays as a mismatch.
DiskBuilder& DiskBuilder::EditGptHeader(uint64_t lba, const std::function<void(uint8_t*)>& edit) {
  uint8_t* h = bytes_.data() + lba * sectorSize_;
  edit(h);
  std::memset(h + 16, 0, 4);
  Put32(lba * sectorSize_ + 16, pelidor::Crc32(h, 92));
  return *this;
}

DiskBuilder& DiskBuilder::Mark(uint64_t lba) {
  std::vector<uint8_t> sb = SmallSuperBlock();
  // The 64 KiB are bytes, whatever the sector size: Mark(100) with 512-byte sectors writes at
  // 51200 + 65536 = 116736.
  std::memcpy(bytes_.data() + lba * sectorSize_ + 65536, sb.data(), sb.size());
  return *this;
}

// No CRC is updated, so flipping a covered byte breaks its checksum; a second flip restores it.
DiskBuilder& DiskBuilder::Flip(uint64_t byteOffset) {
  bytes_.at(byteOffset) ^= 0xFF;
  return *this;
}

}  // namespace pelidor::test
