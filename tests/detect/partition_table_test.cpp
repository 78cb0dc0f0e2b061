// Partition tables over disks built in memory: what a sound table lists, and
// what a damaged or hostile one still yields.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>

#include "disk_builder.h"
#include "io/byte_source.h"
#include "partition/crc32.h"
#include "partition/partition_table.h"

namespace pelidor {
namespace {

using test::DiskBuilder;
using test::GptPart;

// 2 MiB at 512 bytes a sector; the last sector is 4095.
constexpr uint64_t kDiskSectors = 4096;

// Takes a start and a count in sectors and gives bytes: P(1, 100, 200) is offset 51200, length
// 102400. GptPart holds an inclusive last sector instead, so {0, 100, 299} is the same partition.
PartitionExtent P(uint32_t number, uint64_t first, uint64_t count, uint64_t sectorSize = 512) {
  return {number, first * sectorSize, count * sectorSize};
}

// An MBR disk with a primary at 100 and an extended partition [1000, 3000).
DiskBuilder Extended() {
  DiskBuilder d(kDiskSectors);
  d.Mbr(0, 0x83, 100, 200).Mbr(1, 0x05, 1000, 2000);
  return d;
}

// The two copies differ on purpose, so the result tells which one was read: partition 1 at sector
// 100 comes from the primary, partition 2 at sector 400 from the backup.
const std::vector<GptPart> kPrimary = {{0, 100, 299}};
const std::vector<GptPart> kBackup = {{1, 400, 499}};

// Edits one field of the primary GPT header, with its CRC made valid again.
DiskBuilder PrimaryHeaderEdited(uint32_t field, uint64_t value, int width) {
  // `field` is a byte offset in the header and `value` is stored there little-endian in `width`
  // bytes. Since the CRC is valid again, a fall back to the backup must come from the field's
  // value, not from the checksum.
  DiskBuilder d(kDiskSectors);
  d.Gpt(kPrimary, kBackup).EditGptHeader(1, [&](uint8_t* h) {
    for (int i = 0; i < width; ++i) h[field + i] = static_cast<uint8_t>(value >> (8 * i));
  });
  return d;
}

std::vector<uint8_t> RandomBytes(size_t n) {
  // The fixed seed gives the same bytes on every run, so a failure can be repeated.
  std::mt19937 rng(7);
  std::vector<uint8_t> bytes(n);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
  return bytes;
}

struct TableCase {
  const char* name;
  // A recipe, not an image: each disk is built only when its case runs, so the 2 MiB images are
  // not all held at once.
  std::function<std::vector<uint8_t>()> disk;
  std::vector<PartitionExtent> expected;
};

// Partition numbers are slot + 1 for MBR primaries and GPT entries, and count up from 5 for
// logical partitions. For the chain Ebr(1000, 64, 100, 500, 600), the logical partition starts at
// 1000 + 64 = 1064 and the next EBR is at 1000 + 500 = 1500, counted from the extended partition's
// start. A logical partition that is passed over still uses up its number, while an empty logical
// entry does not.
std::vector<TableCase> Cases() {
  // The backup GPT header's sector. In the GPT cases, flipping byte 56 of a header hits its disk
  // GUID, and flipping byte 56 of the array hits entry 0; either breaks the CRC that covers it.
  const uint64_t last = kDiskSectors - 1;
  return {
      // MBR primaries.
      {"primaries in slot order; empty and damaged slots passed over",
       [] {
         return DiskBuilder(kDiskSectors)
             .Mbr(0, 0x83, 100, 200)
             .Mbr(1, 0x00, 300, 50)
             .Mbr(2, 0x07, 400, 100)
             .Mbr(3, 0x83, 600, 50, /*status=*/0x13)
             .Bytes();
       },
       {P(1, 100, 200), P(3, 400, 100)}},
      {"overlapping primaries: the first claimant keeps the range",
       [] {
         // Slot 1 covers [250, 350) and loses to slot 0's [100, 300). Slot 2 starts exactly at 300
         // and stays, which shows that ranges may touch and that a rejected entry claims nothing.
         return DiskBuilder(kDiskSectors)
             .Mbr(0, 0x83, 100, 200)
             .Mbr(1, 0x83, 250, 100)
             .Mbr(2, 0x83, 300, 50)
             .Mbr(3, 0x83, 100, 200)
             .Bytes();
       },
       {P(1, 100, 200), P(3, 300, 50)}},
      {"primaries past the disk's end; one that only runs past it stays",
       [] {
         // Sector 4096 is the first one past the end, so slot 0 tests the boundary itself. Slot 2
         // keeps its full count of 500 though only 96 sectors exist. In slot 3, start plus count
         // does not fit in 32 bits.
         return DiskBuilder(kDiskSectors)
             .Mbr(0, 0x83, kDiskSectors, 100)
             .Mbr(1, 0x83, 5000, 10)
             .Mbr(2, 0x83, 4000, 500)
             .Mbr(3, 0x83, 0xFFFFFFFF, 0xFFFFFFFF)
             .Bytes();
       },
       {P(3, 4000, 500)}},
      {"no 0x55AA signature: no table",
       [] { return DiskBuilder(kDiskSectors).Mbr(0, 0x83, 100, 200).Flip(510).Bytes(); }, {}},

      // EBR chains.
      {"chain of two logical partitions, numbered from 5",
       [] { return Extended().Ebr(1000, 64, 100, 500, 600).Ebr(1500, 64, 100, 0, 0).Bytes(); },
       {P(1, 100, 200), P(5, 1064, 100), P(6, 1564, 100)}},
      {"chain that links back to its start",
       [] { return Extended().Ebr(1000, 64, 100, 500, 600).Ebr(1500, 64, 100, 0, 600).Bytes(); },
       {P(1, 100, 200), P(5, 1064, 100), P(6, 1564, 100)}},
      {"EBR that links to itself",
       [] { return Extended().Ebr(1000, 64, 100, 0, 100).Bytes(); }, {P(1, 100, 200), P(5, 1064, 100)}},
      {"link outside the extended partition ends the chain",
       [] { return Extended().Ebr(1000, 64, 100, 2000, 100).Ebr(3000, 64, 100, 0, 0).Bytes(); },
       {P(1, 100, 200), P(5, 1064, 100)}},
      {"logical partition outside the extended one is passed over; the chain goes on",
       [] { return Extended().Ebr(1000, 64, 3000, 500, 600).Ebr(1500, 64, 100, 0, 0).Bytes(); },
       {P(1, 100, 200), P(6, 1564, 100)}},
      {"logical partition that starts on its own EBR is passed over",
       [] { return Extended().Ebr(1000, 0, 100, 500, 600).Ebr(1500, 64, 100, 0, 0).Bytes(); },
       {P(1, 100, 200), P(6, 1564, 100)}},
      {"EBR without signature ends the chain",
       [] { return Extended().Ebr(1000, 64, 100, 500, 600).Ebr(1500, 64, 100, 0, 0).Flip(1500 * 512 + 511).Bytes(); },
       {P(1, 100, 200), P(5, 1064, 100)}},
      {"EBR with an empty logical entry still links on",
       [] { return Extended().Ebr(1000, 0, 0, 500, 600).Ebr(1500, 64, 100, 0, 0).Bytes(); },
       {P(1, 100, 200), P(5, 1564, 100)}},
      {"logical partition overlapping a primary is passed over",
       [] {
         // The primary covers [100, 1100), so the logical partition at 1064 falls inside it and
         // the one at 1564 does not. The extended partition's own start at 1000 also lies in that
         // range, yet its chain is still followed.
         return DiskBuilder(kDiskSectors)
             .Mbr(0, 0x83, 100, 1000)
             .Mbr(1, 0x0F, 1000, 2000)
             .Ebr(1000, 64, 100, 500, 600)
             .Ebr(1500, 64, 100, 0, 0)
             .Bytes();
       },
       {P(1, 100, 1000), P(6, 1564, 100)}},
      {"extended partition past the disk's end",
       [] { return DiskBuilder(kDiskSectors).Mbr(0, 0x83, 100, 200).Mbr(1, 0x85, 9000, 100).Bytes(); },
       {P(1, 100, 200)}},

      // GPT.
      {"GPT entries numbered by slot, gaps kept",
       [] { return DiskBuilder(kDiskSectors).Gpt({{0, 100, 299}, {2, 400, 499}}).Bytes(); },
       {P(1, 100, 200), P(3, 400, 100)}},
      {"primary header fails its CRC: backup",
       [] { return DiskBuilder(kDiskSectors).Gpt(kPrimary, kBackup).Flip(512 + 56).Bytes(); }, {P(2, 400, 100)}},
      {"primary array fails its CRC: backup",
       [] { return DiskBuilder(kDiskSectors).Gpt(kPrimary, kBackup).Flip(2 * 512 + 56).Bytes(); }, {P(2, 400, 100)}},
      {"both headers fail their CRCs: nothing, not even the protective entry",
       [] { return DiskBuilder(kDiskSectors).Gpt(kPrimary, kBackup).Flip(512 + 56).Flip(last * 512 + 56).Bytes(); }, {}},
      {"primary array and backup header damaged: nothing",
       [] { return DiskBuilder(kDiskSectors).Gpt(kPrimary, kBackup).Flip(2 * 512 + 56).Flip(last * 512 + 56).Bytes(); },
       {}},
      {"absurd entry count: backup", [] { return PrimaryHeaderEdited(80, 0xFFFFFFFF, 4).Bytes(); }, {P(2, 400, 100)}},
      {"entry size 0: backup", [] { return PrimaryHeaderEdited(84, 0, 4).Bytes(); }, {P(2, 400, 100)}},
      {"entry size not a multiple of 8: backup", [] { return PrimaryHeaderEdited(84, 129, 4).Bytes(); }, {P(2, 400, 100)}},
      {"entry size of 2 GiB: backup", [] { return PrimaryHeaderEdited(84, 0x80000000, 4).Bytes(); }, {P(2, 400, 100)}},
      {"header that names another LBA as its own: backup", [] { return PrimaryHeaderEdited(24, 5, 8).Bytes(); },
       {P(2, 400, 100)}},
      {"array beyond the disk: backup", [] { return PrimaryHeaderEdited(72, uint64_t{1} << 62, 8).Bytes(); },
       {P(2, 400, 100)}},
      {"header size beyond its sector: backup", [] { return PrimaryHeaderEdited(12, 513, 4).Bytes(); },
       {P(2, 400, 100)}},
      {"entries outside the usable range, reversed or overlapping are passed over",
       [] {
         // Slot 0 ends before it starts, slot 1 begins below the first usable sector 34, slot 2
         // ends above the last usable sector 4062, and slot 4 overlaps slot 3. That leaves slot 3,
         // which is partition 4 with 599 - 500 + 1 = 100 sectors.
         return DiskBuilder(kDiskSectors)
             .Gpt({{0, 300, 200}, {1, 10, 50}, {2, 4000, 4080}, {3, 500, 599}, {4, 550, 650}})
             .Bytes();
       },
       {P(4, 500, 100)}},
      {"entries whose byte offsets overflow are passed over",
       [] {
         DiskBuilder d(kDiskSectors);
         // 2^55 sectors are 2^64 bytes: a wrapping product would be offset 0.
         d.Gpt({{0, uint64_t{1} << 55, (uint64_t{1} << 55) + 99}, {1, 100, ~uint64_t{0}}, {2, 400, 499}});
         // Bytes 48 to 55 hold the last usable sector. Raising it to the maximum in both copies
         // keeps the usable-range check from dropping the huge entries before their overflow is
         // put to the test.
         for (uint64_t lba : {uint64_t{1}, kDiskSectors - 1})
           d.EditGptHeader(lba, [](uint8_t* h) { std::memset(h + 48, 0xFF, 8); });
         // The lambda's deduced return type is a value, so the bytes are copied out before `d` is
         // destroyed.
         return d.Bytes();
       },
       {P(3, 400, 100)}},
      {"backup where the primary points, not in the last sector (a grown disk)",
       [] {
         std::vector<uint8_t> bytes = DiskBuilder(kDiskSectors).Gpt(kPrimary, kBackup).Flip(2 * 512 + 56).Bytes();
         // The old backup header stays in sector 4095 while the disk now ends at 5095, where there
         // are just zeros. Only the primary header, still intact beside its damaged array, tells
         // where the backup is.
         bytes.resize(bytes.size() + 1000 * 512);
         return bytes;
       },
       {P(2, 400, 100)}},
      {"4 KiB sectors",
       [] { return DiskBuilder(1024, 4096).Gpt({{0, 10, 59}}).Bytes(); }, {P(1, 10, 50, 4096)}},
      {"hybrid MBR with a sound GPT: the GPT",
       [] { return DiskBuilder(kDiskSectors).Gpt(kPrimary).Mbr(1, 0x83, 3000, 100).Bytes(); }, {P(1, 100, 200)}},
      {"hybrid MBR with a damaged GPT: the MBR's other entries",
       [] {
         // With both headers broken, the protective entry in slot 0 lists nothing, and slot 1
         // keeps its number 2.
         return DiskBuilder(kDiskSectors).Gpt(kPrimary).Mbr(1, 0x83, 3000, 100).Flip(512 + 56).Flip(last * 512 + 56).Bytes();
       },
       {P(2, 3000, 100)}},
      {"GPT whose protective MBR was wiped",
       [] { return DiskBuilder(kDiskSectors).Gpt(kPrimary).Flip(510).Bytes(); }, {P(1, 100, 200)}},
      {"MBR without a protective entry: a stale GPT is ignored",
       [] { return DiskBuilder(kDiskSectors).Gpt(kPrimary).Mbr(0, 0x83, 3000, 100).Bytes(); }, {P(1, 3000, 100)}},

      // Not disks.
      {"zeros", [] { return std::vector<uint8_t>(kDiskSectors * 512); }, {}},
      {"random bytes", [] { return RandomBytes(kDiskSectors * 512); }, {}},
      {"shorter than a sector", [] { return std::vector<uint8_t>(100, 0x55); }, {}},
      {"empty", [] { return std::vector<uint8_t>(); }, {}},
  };
}

TEST(DetectTables, EachCase) {
  for (const TableCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    SourcePtr disk = MakeMemorySource(c.disk());
    std::vector<PartitionExtent> found = FindPartitions(*disk);
    // A wrong count must stop here, because the loop below indexes `expected` by the size of
    // `found`. It ends the whole test, so later cases do not run.
    ASSERT_EQ(found.size(), c.expected.size());
    for (size_t i = 0; i < found.size(); ++i) {
      EXPECT_EQ(found[i].number, c.expected[i].number) << "#" << i;
      EXPECT_EQ(found[i].offset, c.expected[i].offset) << "#" << i;
      EXPECT_EQ(found[i].length, c.expected[i].length) << "#" << i;
    }
  }
}

// DiskBuilder signs its GPT copies with this same Crc32, so a wrong function could agree with
// itself in the cases above. The well-known check value for CRC-32 ties it to the standard.
TEST(DetectTables, Crc32CheckValue) { EXPECT_EQ(Crc32("123456789", 9), 0xCBF43926u); }

}  // namespace
}  // namespace pelidor
