// Damaged partition tables on the two whole-disk fixtures: each case breaks
// one field (its name says which), then detection runs over the disk, and
// every ReiserFS partition it still finds is opened, bounded to its extent,
// and goes through the demo's steps and the verification pass. Detection
// must end, and a partition the damage does not reach must still be found
// and keep its files' sha256.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iostream>

#include "abi/filesystem_impl.h"
#include "core/endian.h"
#include "discovery/partition_probe.h"
#include "fixtures.h"
#include "fs/volume.h"
#include "manifest.h"
#include "patched_source.h"
#include "run_steps.h"

namespace pelidor::test {
namespace {

constexpr uint64_t kSector = 512;
// disk-mbr.sfdisk: the extended partition and its two EBRs.
constexpr uint64_t kExtended = 16384;
// Sector 24576. The links below are counted from the start of the extended partition, so there
// this EBR is 8192.
constexpr uint64_t kSecondEbr = kExtended + 8192;

struct Disk {
  SourcePtr source;
  std::map<uint32_t, std::vector<ManifestEntry>> manifests;  // by partition number

  std::vector<uint8_t> Read(uint64_t at, size_t length) const {
    std::vector<uint8_t> bytes(length);
    // Throws because the damage callbacks return nothing and so could not pass an error on to the
    // test.
    if (!source->ReadAt(at, bytes.data(), length)) throw std::runtime_error("fixture too short");
    return bytes;
  }
};

const Disk& LoadDisk(const std::string& name) {
  // Each fixture is opened once for the whole process. The references handed out stay good, since
  // a std::map does not move its elements when another disk is added.
  static std::map<std::string, Disk> disks;
  auto it = disks.find(name);
  if (it != disks.end()) return it->second;
  Disk disk;
  Result<SourcePtr> file = OpenFileSource(FixturePath(name + ".img"));
  if (!file) throw std::runtime_error("cannot open " + name);
  disk.source = *file;
  for (uint32_t number : {1u, 2u, 3u, 5u}) {
    const std::string manifest = FixturePath(name + ".p" + std::to_string(number) + ".manifest");
    // A number without manifest text gets no entry; the test then falls back on a fixed budget and
    // compares no hashes.
    if (!ReadWholeFile(manifest).empty()) disk.manifests[number] = ReadManifest(manifest);
  }
  return disks.emplace(name, std::move(disk)).first->second;
}

// The CRC-32 that GPT uses, computed bit by bit: it starts from all ones and the result is
// inverted.
uint32_t Crc32(const uint8_t* data, size_t length) {
  uint32_t crc = 0xFFFFFFFF;
  for (size_t i = 0; i < length; ++i) {
    crc ^= data[i];
    // 0 - (crc & 1) is all ones when the low bit is set and 0 otherwise, so the polynomial is
    // mixed in only when a 1 is shifted out.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

// Low byte first, as MBR and GPT store their numbers. The caller sees to it that at + 4 stays
// inside the vector.
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
void Put64(std::vector<uint8_t>& b, size_t at, uint64_t v) {
  for (int i = 0; i < 8; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A GPT header and its entry array, changed by `edit` and written back with
// both CRCs made to match, so that the change is what detection meets.
void EditGpt(const Disk& disk, Patch& patch, uint64_t headerLba,
             const std::function<void(std::vector<uint8_t>& header, std::vector<uint8_t>& entries)>& edit) {
  std::vector<uint8_t> header = disk.Read(headerLba * kSector, kSector);
  // Header fields used here: header size at 12, the header's own CRC at 16, LBA of the entry array
  // at 72, entry count at 80, entry size at 84, CRC of the array at 88.
  const uint64_t arrayLba = Le64(&header[72]);
  // Read by the count and size from before the edit. With the edited ones, a count of 0x10000000
  // entries of 128 bytes would ask for 32 GiB.
  std::vector<uint8_t> entries = disk.Read(arrayLba * kSector, size_t{Le32(&header[80])} * Le32(&header[84]));
  edit(header, entries);
  const uint64_t arrayBytes = uint64_t{Le32(&header[80])} * Le32(&header[84]);
  // When the edit changed the count or the entry size, the bytes at hand are no longer the array
  // that the header describes. The array's CRC is then left alone and only the header's is
  // renewed.
  if (arrayBytes == entries.size()) Put32(header, 88, Crc32(entries.data(), entries.size()));
  // The header's CRC is computed with its own field at zero. It also covers the array's CRC, so
  // that one has to be written first.
  Put32(header, 16, 0);
  Put32(header, 16, Crc32(header.data(), Le32(&header[12])));
  patch.Bytes(headerLba * kSector, header);
  // Goes to the place read from before the edit, even if the edit moved the array's LBA in the
  // header.
  patch.Bytes(arrayLba * kSector, entries);
}

// The backup GPT header lies in this sector.
uint64_t LastLba(const Disk& disk) { return disk.source->Size() / kSector - 1; }

// One row of the table: the damage goes into a patch, the fixture itself stays as it is and serves
// the other rows.
struct Case {
  std::string name;  // the field it breaks
  std::string disk;
  std::function<void(const Disk&, Patch&)> damage;
  std::map<uint32_t, std::string> sound;  // partition -> a file that must keep its sha256
  // Bytes of the disk that are left; the default keeps them all. The row that cuts the disk keeps
  // (18432 + 1024) * 512 = 9961472 bytes.
  uint64_t cut = UINT64_MAX;
};

// Found by the framework when it describes a parameter; without it a failure would show the struct
// as raw bytes.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name << " of " << c.disk; }

std::vector<Case> Cases() {
  // Rows that break or overlap a partition name only the other one. A path given here must stand
  // in that partition's manifest.
  const std::map<uint32_t, std::string> mbrBoth = {{2, "/usr/include/stdio.h"}, {5, "/etc/fstab"}};
  const std::map<uint32_t, std::string> gptBoth = {{1, "/notes.txt"}, {3, "/log.txt"}};
  // MBR entries: 16 bytes at 446; first LBA at +8, sector count at +12.
  const auto entry = [](uint64_t sector, int slot, size_t field) { return sector * kSector + 446 + 16 * slot + field; };
  // Slots count from 0: entry(0, 1, 8) is 446 + 16 + 8 = 470, the first LBA of the second MBR
  // entry. In an EBR, slot 0 is the logical partition and slot 1 the link to the next EBR.
  return {
      {"ebr_link_to_itself", "disk-mbr", [=](const Disk&, Patch& p) {
         p.Bytes(entry(kSecondEbr, 1, 4), {0x05});
         // 24576 - 16384 = 8192, the link's value for the very EBR it stands in, so following it
         // never gets further.
         p.Put32(entry(kSecondEbr, 1, 8), kSecondEbr - kExtended);
         p.Put32(entry(kSecondEbr, 1, 12), 2048);
       }, mbrBoth},
      {"ebr_link_back_to_first", "disk-mbr", [=](const Disk&, Patch& p) {
         p.Bytes(entry(kSecondEbr, 1, 4), {0x05});
         // Distance 0 is the first EBR, so the chain runs in a circle of two.
         p.Put32(entry(kSecondEbr, 1, 8), 0);
         p.Put32(entry(kSecondEbr, 1, 12), 2048);
       }, mbrBoth},
      {"ebr_link_outside_extended", "disk-mbr", [=](const Disk&, Patch& p) { p.Put32(entry(kExtended, 1, 8), 0x7FFFFF00); }, mbrBoth},
      {"ebr_logical_outside_extended", "disk-mbr", [=](const Disk&, Patch& p) { p.Put32(entry(kExtended, 0, 8), 0x7FFFFF00); },
       {{2, "/usr/include/stdio.h"}}},
      {"mbr_partition_past_disk_end", "disk-mbr", [=](const Disk&, Patch& p) { p.Put32(entry(0, 1, 8), 0xFFFFFF00); },
       {{5, "/etc/fstab"}}},
      {"mbr_extended_count_past_disk_end", "disk-mbr", [=](const Disk&, Patch& p) { p.Put32(entry(0, 2, 12), 0xFFFFFFFF); }, mbrBoth},
      {"mbr_partitions_overlap", "disk-mbr", [=](const Disk&, Patch& p) { p.Put32(entry(0, 0, 12), 8192 + 100); },
       {{5, "/etc/fstab"}}},
      {"mbr_extended_twice", "disk-mbr", [=](const Disk&, Patch& p) {
         // 0x0F is the other type byte for an extended partition. Slot 3 now leads to the same EBR
         // chain as slot 2, yet each logical partition may be reported without the count growing
         // past its limit.
         p.Bytes(entry(0, 3, 4), {0x0F});
         p.Put32(entry(0, 3, 8), kExtended);
         p.Put32(entry(0, 3, 12), 12288);
       }, mbrBoth},
      {"disk_cut_inside_logical_partition", "disk-mbr", [](const Disk&, Patch&) {},
       {{2, "/usr/include/stdio.h"}}, (18432 + 1024) * kSector},
      {"gpt_primary_header_crc", "disk-gpt", [](const Disk&, Patch& p) { p.Bytes(kSector + 16, {0x00, 0x00, 0x00, 0x00}); }, gptBoth},
      {"gpt_primary_entries_crc", "disk-gpt", [](const Disk&, Patch& p) { p.Bytes(2 * kSector + 56, {'X'}); }, gptBoth},
      {"gpt_entry_count_huge", "disk-gpt",
       [](const Disk& d, Patch& p) { EditGpt(d, p, 1, [](auto& h, auto&) { Put32(h, 80, 0x10000000); }); }, gptBoth},
      {"gpt_entry_count_times_size_overflows", "disk-gpt",
       [](const Disk& d, Patch& p) {
         EditGpt(d, p, 1, [](auto& h, auto&) {
           // The product is 2^62, whose low 32 bits are all zero: computed in 32 bits, the array
           // would seem to take no room at all.
           Put32(h, 80, 0x80000000);
           Put32(h, 84, 0x80000000);
         });
       },
       gptBoth},
      {"gpt_entry_size_0", "disk-gpt", [](const Disk& d, Patch& p) { EditGpt(d, p, 1, [](auto& h, auto&) { Put32(h, 84, 0); }); }, gptBoth},
      {"gpt_first_lba_after_last", "disk-gpt",
       [](const Disk& d, Patch& p) {
         // The last LBA is inclusive, so a first LBA one beyond it makes last - first + 1 come to
         // 0 sectors.
         EditGpt(d, p, 1, [](auto&, auto& e) { Put64(e, 32, Le64(&e[40]) + 1); });
       },
       {{3, "/log.txt"}}},
      {"gpt_entry_past_disk_end", "disk-gpt",
       [](const Disk& d, Patch& p) {
         EditGpt(d, p, 1, [](auto&, auto& e) {
           // The third entry, at 2 * 128 = 256. Its length comes to an ordinary 6144 sectors, so
           // only its place is wrong.
           Put64(e, 2 * 128 + 32, uint64_t{1} << 40);
           Put64(e, 2 * 128 + 40, (uint64_t{1} << 40) + 6143);
         });
       },
       {{1, "/notes.txt"}}},
      {"gpt_entries_overlap", "disk-gpt",
       [](const Disk& d, Patch& p) { EditGpt(d, p, 1, [](auto&, auto& e) { Put64(e, 40, 24576 + 10); }); }, {{1, "/notes.txt"}}},
      {"gpt_both_headers_crc", "disk-gpt",
       [](const Disk& d, Patch& p) {
         p.Bytes(kSector + 16, {0, 0, 0, 0});
         // The primary header is in sector 1 and the backup in the last one. With both broken the
         // row names no partition that must be found.
         p.Bytes(LastLba(d) * kSector + 16, {0, 0, 0, 0});
       },
       {}},
  };
}

class PartitionTable : public testing::TestWithParam<Case> {};

TEST_P(PartitionTable, DetectionEndsAndSoundPartitionsStillRead) {
  const Case& c = GetParam();
  const Disk& d = LoadDisk(c.disk);
  Patch patch;
  // The damage has to be complete before the source is made, since the source takes its own copy
  // of the patch.
  c.damage(d, patch);
  const SourcePtr disk = MakePatchedSource(d.source, patch, c.cut);

  const std::vector<PartitionExtent> found = FindReiserFsPartitions(disk);
  std::cout << "[case] " << c.name << ": " << found.size() << " ReiserFS partitions:";
  for (const PartitionExtent& p : found) std::cout << " " << p.number;
  std::cout << "\n";
  for (const auto& [number, path] : c.sound)
    EXPECT_TRUE(std::any_of(found.begin(), found.end(), [&](const PartitionExtent& p) { return p.number == number; }))
        << "partition " << number << " is no longer found";
  // Following a circle of EBRs would add the same partitions over and over; this limit makes that
  // visible.
  ASSERT_LE(found.size(), 8u);
  for (const PartitionExtent& p : found) {
    SCOPED_TRACE("partition " + std::to_string(p.number));
    Result<SourcePtr> partition = OpenReiserFsPartition(disk, p.number);
    ASSERT_TRUE(partition.ok());
    // A disk that was cut may leave less than the extent, but more would let reads run into the
    // next partition.
    EXPECT_LE((*partition)->Size(), p.length);
    Result<std::unique_ptr<Volume>> volume = Volume::Open(*partition, VolumeOptions::FromEnvironment());
    if (!volume) continue;
    FileSystem* fs = CreateFileSystem(std::move(*volume));
    const auto manifest = d.manifests.find(p.number);
    // Four times the manifest leaves room for "." and ".." and for the root being listed more than
    // once: 100 entries allow 464, and without a manifest the limit is 4160.
    const size_t budget = 4 * (manifest != d.manifests.end() ? manifest->second.size() : 1024) + 64;
    const auto sound = c.sound.find(p.number);
    std::set<std::string> watch;
    if (sound != c.sound.end()) watch.insert(sound->second);
    const RunReport r = RunDemoAndVerify(fs, budget, watch);
    // The guard inside the run swallows Release, so the instance is still alive here and is given
    // back once.
    fs->Release();
    EXPECT_FALSE(r.overBudget);
    if (sound == c.sound.end() || manifest == d.manifests.end()) continue;
    const auto expected = std::find_if(manifest->second.begin(), manifest->second.end(),
                                       [&](const ManifestEntry& e) { return e.path == sound->second; });
    // Must hold before expected is dereferenced below.
    ASSERT_NE(expected, manifest->second.end());
    // Stops here with a clear message if the file was never read; at() would throw instead.
    ASSERT_EQ(r.sha.count(sound->second), 1u) << sound->second << " was not read";
    EXPECT_EQ(r.sha.at(sound->second), expected->sha256) << sound->second;
  }
}

INSTANTIATE_TEST_SUITE_P(Fields, PartitionTable, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
}  // namespace pelidor::test
