// Which partitions hold ReiserFS: the fixture disks, and in-memory disks for
// what they do not show.
#include <gtest/gtest.h>

#include "discovery/partition_probe.h"
#include "disk_builder.h"
#include "fixtures.h"
#include "io/byte_source.h"

namespace pelidor {
namespace {

using test::DiskBuilder;
using test::FixturePath;

constexpr uint64_t kSector = 512;

SourcePtr Fixture(const std::string& name) {
  Result<SourcePtr> source = OpenFileSource(FixturePath(name));
  if (!source) throw std::runtime_error("missing fixture " + name);
  return *source;
}

std::vector<PartitionExtent> Sectors(std::initializer_list<std::array<uint64_t, 3>> rows) {
  std::vector<PartitionExtent> out;
  for (const auto& r : rows) out.push_back({static_cast<uint32_t>(r[0]), r[1] * kSector, r[2] * kSector});
  return out;
}

TEST(DetectProbe, FixtureDisks) {
  // disk-mbr: p1 ext2, p2 ReiserFS 3.6, p3 extended, p5 ReiserFS 3.5, p6 zeros.
  SourcePtr mbr = Fixture("disk-mbr.img");
  EXPECT_EQ(FindPartitions(*mbr), Sectors({{1, 2048, 8192}, {2, 10240, 6144}, {5, 18432, 6144}, {6, 26624, 2048}}));
  EXPECT_EQ(FindReiserFsPartitions(mbr), Sectors({{2, 10240, 6144}, {5, 18432, 6144}}));
  // disk-gpt: all three carry the Linux data type; p2 is ext4.
  EXPECT_EQ(FindReiserFsPartitions(Fixture("disk-gpt.img")), Sectors({{1, 2048, 6144}, {3, 24576, 6144}}));
  SourcePtr sample = Fixture("sample.img");
  EXPECT_EQ(FindReiserFsPartitions(sample), (std::vector<PartitionExtent>{{0, 0, sample->Size()}}));
}

TEST(DetectProbe, TypeCodesAreOnlyHints) {
  SourcePtr disk = MakeMemorySource(DiskBuilder(2048)
                                        .Mbr(0, 0x07, 100, 200)  // "NTFS", holds ReiserFS
                                        .Mark(100)
                                        .Mbr(1, 0x83, 400, 200)  // "Linux", holds nothing
                                        .Mbr(2, 0x82, 700, 200)  // "swap", holds ReiserFS
                                        .Mark(700)
                                        .Bytes());
  EXPECT_EQ(FindReiserFsPartitions(disk), Sectors({{1, 100, 200}, {3, 700, 200}}));
}

TEST(DetectProbe, WholeFileSystemWithLeftoverTable) {
  // A disk formatted as a whole keeps an older MBR in its first 64 KiB; the
  // table's partitions would be read out of the file system's own blocks.
  SourcePtr disk = MakeMemorySource(DiskBuilder(2048).Mark(0).Mbr(0, 0x83, 100, 200).Mark(100).Bytes());
  EXPECT_EQ(FindReiserFsPartitions(disk), (std::vector<PartitionExtent>{{0, 0, 2048 * kSector}}));
  EXPECT_EQ(OpenReiserFsPartition(disk, 1).error(), Error::NotFound);
}

TEST(DetectProbe, OpenedPartitionIsBoundedToItsExtent) {
  SourcePtr mbr = Fixture("disk-mbr.img");
  Result<SourcePtr> p5 = OpenReiserFsPartition(mbr, 5);
  ASSERT_TRUE(p5);
  EXPECT_EQ((*p5)->Size(), 6144 * kSector);
  uint8_t byte = 0;
  EXPECT_EQ((*p5)->ReadAt(6144 * kSector, &byte, 1).error(), Error::OutOfRange);
  EXPECT_EQ((*p5)->ReadAt(6144 * kSector - 4096, &byte, 4097).error(), Error::OutOfRange);

  // A partition that runs past a short image is still found; it reads short.
  SourcePtr cut = MakeMemorySource(DiskBuilder(600).Mbr(0, 0x83, 400, 1000).Mark(400).Bytes());
  EXPECT_EQ(FindReiserFsPartitions(cut), Sectors({{1, 400, 1000}}));
  Result<SourcePtr> p1 = OpenReiserFsPartition(cut, 1);
  ASSERT_TRUE(p1);
  EXPECT_EQ((*p1)->Size(), 200 * kSector);
}

TEST(DetectProbe, OpenFailures) {
  SourcePtr mbr = Fixture("disk-mbr.img");
  struct Row {
    uint32_t number;
    Error error;
  };
  for (Row row : {Row{0, Error::Corrupt}, Row{1, Error::Corrupt}, Row{3, Error::NotFound}, Row{4, Error::NotFound},
                  Row{6, Error::Corrupt}, Row{7, Error::NotFound}}) {
    SCOPED_TRACE(row.number);
    Result<SourcePtr> opened = OpenReiserFsPartition(mbr, row.number);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), row.error);
  }
}

}  // namespace
}  // namespace pelidor
