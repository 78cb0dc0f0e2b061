// The image as its mapfile vouches for it: reads that touch an unread byte
// fail as a failing disk's would, at the byte offsets of the whole image.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "io/rescue_source.h"

namespace pelidor {
namespace {

TEST(RescueSource, ReadsOnlyFinishedBytesAtImageOffsets) {
  std::vector<uint8_t> bytes(16384);
  std::iota(bytes.begin(), bytes.end(), uint8_t{0});
  std::string error;
  // One bad sector at 5120; nothing known past 12288.
  auto map = RescueMap::Parse("0 + 1\n0 5120 +\n5120 512 -\n5632 6656 +\n", &error);
  ASSERT_TRUE(map) << error;
  SourcePtr image = MakeRescueSource(MakeMemorySource(bytes), std::make_shared<RescueMap>(std::move(*map)));
  EXPECT_EQ(image->Size(), bytes.size());

  std::vector<uint8_t> got(4096);
  ASSERT_TRUE(image->ReadAt(0, got.data(), 4096));
  EXPECT_TRUE(std::equal(got.begin(), got.end(), bytes.begin()));
  EXPECT_EQ(image->ReadAt(4096, got.data(), 4096).error(), Error::Io);   // the block around the bad sector
  EXPECT_EQ(image->ReadAt(5631, got.data(), 1).error(), Error::Io);
  ASSERT_TRUE(image->ReadAt(5632, got.data(), 1));
  EXPECT_EQ(got[0], bytes[5632]);
  EXPECT_EQ(image->ReadAt(12288, got.data(), 512).error(), Error::Io);   // past the mapfile's end
  EXPECT_EQ(image->ReadAt(16000, got.data(), 512).error(), Error::OutOfRange);

  // A partition starting at 4096: its block 0 holds the bad sector, its
  // second block (8192 in the image) reads.
  SourcePtr partition = MakeSliceSource(image, 4096, 8192);
  EXPECT_EQ(partition->ReadAt(0, got.data(), 4096).error(), Error::Io);
  ASSERT_TRUE(partition->ReadAt(4096, got.data(), 4096));
  EXPECT_TRUE(std::equal(got.begin(), got.end(), bytes.begin() + 8192));
}

// The imaging tool writes nothing past the last area it read: an image of a
// device whose last blocks failed is shorter than the device, and those
// blocks are unread, not past the end.
TEST(RescueSource, AnImageShorterThanItsMapfileReadsUnreadToTheDevicesEnd) {
  std::vector<uint8_t> bytes(8192, 7);
  std::string error;
  auto map = RescueMap::Parse("0x2000 + 1\n0 0x2000 +\n0x2000 0x1000 -\n", &error);
  ASSERT_TRUE(map) << error;
  SourcePtr image = MakeRescueSource(MakeMemorySource(bytes), std::make_shared<RescueMap>(std::move(*map)));
  EXPECT_EQ(image->Size(), 12288u);
  std::vector<uint8_t> got(4096);
  ASSERT_TRUE(image->ReadAt(4096, got.data(), 4096));
  EXPECT_EQ(image->ReadAt(8192, got.data(), 4096).error(), Error::Io);
  EXPECT_EQ(image->ReadAt(8192, got.data(), 4097).error(), Error::OutOfRange);
}

}  // namespace
}  // namespace pelidor
