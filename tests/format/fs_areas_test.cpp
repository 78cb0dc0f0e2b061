// The map of the file system's own blocks, from super blocks of the
// geometries the kernel and the tools make: every area's first and last
// block and its neighbours on both sides.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "format/fs_areas.h"

namespace pelidor {
namespace {

// Sets just the fields these tests vary; the rest of the super block keeps its defaults. The
// journal's header has no parameter, because it is the block right after the log: first block 18
// and size 8192 put it at 18 + 8192 = 8210.
SuperBlock Geometry(uint32_t blockSize, uint32_t blockCount, uint32_t journalFirst, uint32_t journalSize,
                    uint64_t location = kSuperBlockOffset, uint32_t journalDevice = 0) {
  SuperBlock sb;
  sb.blockSize = blockSize;
  sb.blockCount = blockCount;
  // A byte offset, unlike the journal's fields, which count blocks. Divided by the block size it
  // gives the super block's number, so 64 KiB is block 16 at 4 KiB.
  sb.location = location;
  sb.journalFirstBlock = journalFirst;
  sb.journalSize = journalSize;
  // 0 means the journal lies on this same partition; any other number takes its blocks out of the
  // map.
  sb.journalDevice = journalDevice;
  return sb;
}

struct AreaCase {
  const char* what;
  // 64 bits wide, so that a case can ask about a block number that no 32-bit count reaches.
  uint64_t block;
  FsArea area;
};

// One map answers all the cases of a geometry. The checks are EXPECTs, so a wrong block does not
// hide the ones after it.
void ExpectAreas(const SuperBlock& sb, const std::vector<AreaCase>& cases) {
  const FsAreas areas(sb);
  for (const AreaCase& c : cases) {
    EXPECT_EQ(areas.Of(c.block), c.area) << c.what << " (block " << c.block << "): got "
                                         << FsAreaName(areas.Of(c.block)) << ", want " << FsAreaName(c.area);
    // Usable must agree with Of: true for None alone, hence false for PastEnd as well as for the
    // file system's own blocks.
    EXPECT_EQ(areas.Usable(c.block), c.area == FsArea::None) << c.what;
  }
}

// The last case is 2^32, which cut to 32 bits would be block 0 and come back as Boot instead of
// PastEnd.
TEST(FsAreas, StandardJournalAt4KiB) {
  // 100,000 blocks need four bitmaps: 17, 32768, 65536, 98304.
  ExpectAreas(Geometry(4096, 100000, 18, 8192),
              {{"block 0", 0, FsArea::Boot},
               {"last boot block", 15, FsArea::Boot},
               {"super block", 16, FsArea::SuperBlock},
               {"first bitmap", 17, FsArea::Bitmap},
               {"first journal block", 18, FsArea::Journal},
               {"last journal block", 8209, FsArea::Journal},
               {"journal header", 8210, FsArea::JournalHeader},
               {"first tree block", 8211, FsArea::None},
               {"before the second bitmap", 32767, FsArea::None},
               {"second bitmap", 32768, FsArea::Bitmap},
               {"after the second bitmap", 32769, FsArea::None},
               {"last bitmap", 98304, FsArea::Bitmap},
               {"last block", 99999, FsArea::None},
               {"the block count", 100000, FsArea::PastEnd},
               {"past 32 bits", uint64_t{1} << 32, FsArea::PastEnd}});
}

// A 1 KiB bitmap has 8 * 1024 = 8192 bits, one per block, so the second sits at 8192. The journal
// ends right against it: 66 + 8125 = 8191 is the header.
TEST(FsAreas, StandardJournalAt1KiB) {
  ExpectAreas(Geometry(1024, 20000, 66, 8125),
              {{"last boot block", 63, FsArea::Boot},
               {"super block", 64, FsArea::SuperBlock},
               {"first bitmap", 65, FsArea::Bitmap},
               {"first journal block", 66, FsArea::Journal},
               {"last journal block", 8190, FsArea::Journal},
               {"journal header", 8191, FsArea::JournalHeader},
               {"second bitmap", 8192, FsArea::Bitmap},
               {"after it", 8193, FsArea::None},
               {"third bitmap", 16384, FsArea::Bitmap},
               {"last block", 19999, FsArea::None},
               {"the block count", 20000, FsArea::PastEnd}});
}

TEST(FsAreas, RelocatedSmallAndElsewhereJournals) {
  // mkreiserfs -s 1000 -o 100: log 100..1098, header 1099; below it data.
  ExpectAreas(Geometry(4096, 5000, 100, 999),
              {{"between bitmap and journal", 18, FsArea::None},
               {"before the journal", 99, FsArea::None},
               {"first journal block", 100, FsArea::Journal},
               {"journal header", 1099, FsArea::JournalHeader},
               {"after it", 1100, FsArea::None}});
  // The journal on another device: its block numbers name nothing here.
  ExpectAreas(Geometry(4096, 5000, 18, 8192, kSuperBlockOffset, 0x0803),
              {{"first journal block", 18, FsArea::None},
               {"journal header", 8210, FsArea::PastEnd},
               {"first bitmap still", 17, FsArea::Bitmap}});
  // A journal placed where none can be (replay does not look there) takes
  // no blocks: past the block count, around the super block, too small.
  ExpectAreas(Geometry(4096, 600, 18, 8192), {{"would be journal", 599, FsArea::None}});
  // 18 + 0xFFFFFFFF is 17 in 32-bit arithmetic, which would seem to fit in 600 blocks; the end has
  // to be worked out in a wider type.
  ExpectAreas(Geometry(4096, 600, 18, 0xFFFFFFFF), {{"would be journal", 100, FsArea::None}});
  // This log would run over blocks 10 to 109, across the super block at 16 and the first bitmap at
  // 17.
  ExpectAreas(Geometry(4096, 5000, 10, 100), {{"would be journal", 50, FsArea::None}});
  // A transaction needs a description, at least one logged block and a commit, so two blocks
  // cannot hold one.
  ExpectAreas(Geometry(4096, 5000, 100, 2), {{"would be journal", 100, FsArea::None}});
}

// The first bitmap follows the super block wherever that was found: 8192 / 4096 = 2, so the bitmap
// is 3. Block 16 is then ordinary, as it lies below the journal at 18.
TEST(FsAreas, SuperBlockFoundAtTheOldPlace) {
  // At 8 KiB, the boot area is what lies before that super block.
  ExpectAreas(Geometry(4096, 1024, 18, 512, kOldSuperBlockOffset),
              {{"block 0", 0, FsArea::Boot},
               {"block 1", 1, FsArea::Boot},
               {"super block", 2, FsArea::SuperBlock},
               {"first bitmap", 3, FsArea::Bitmap},
               {"after it", 4, FsArea::None},
               {"where 64 KiB would be", 16, FsArea::None}});
}

TEST(FsAreas, SmallAndLargeBlocks) {
  // 512-byte blocks: a bitmap every 4,096 blocks; 8 KiB: every 65,536.
  ExpectAreas(Geometry(512, 9000, 130, 513),
              {{"last boot block", 127, FsArea::Boot},
               {"super block", 128, FsArea::SuperBlock},
               {"first bitmap", 129, FsArea::Bitmap},
               {"second bitmap", 4096, FsArea::Bitmap},
               {"third bitmap", 8192, FsArea::Bitmap},
               {"between", 6000, FsArea::None}});
  // Block 32768 catches a bitmap interval fixed for 4 KiB blocks instead of one derived from the
  // block size.
  ExpectAreas(Geometry(8192, 70000, 10, 513),
              {{"last boot block", 7, FsArea::Boot},
               {"super block", 8, FsArea::SuperBlock},
               {"first bitmap", 9, FsArea::Bitmap},
               {"first journal block", 10, FsArea::Journal},
               {"not a bitmap at 4 KiB's place", 32768, FsArea::None},
               {"second bitmap", 65536, FsArea::Bitmap}});
}

// The middle cases sit on the edge of one bitmap's reach: 32768 blocks are numbered 0 to 32767 and
// need one, while a single block more adds a second at 32768.
TEST(FsAreas, BitmapPlacesAsListed) {
  const struct {
    SuperBlock sb;
    std::vector<uint64_t> bitmaps;
  } cases[] = {
      {Geometry(4096, 100000, 18, 8192), {17, 32768, 65536, 98304}},
      {Geometry(4096, 32768, 18, 8192), {17}},
      {Geometry(4096, 32769, 18, 8192), {17, 32768}},
      {Geometry(1024, 20000, 66, 8125), {65, 8192, 16384}},
  };
  for (const auto& c : cases) {
    const FsAreas areas(c.sb);
    // The whole list is collected before comparing, so a wrong count or order fails just as a
    // wrong place does.
    std::vector<uint64_t> got;
    for (uint64_t i = 0; i < areas.Bitmaps(); ++i) got.push_back(areas.BitmapBlock(i));
    EXPECT_EQ(got, c.bitmaps) << c.sb.blockCount << " blocks of " << c.sb.blockSize;
  }
}

}  // namespace
}  // namespace pelidor
