// Tool-made images (tests/fixtures/make-small-images) at every block size
// besides 4096, with each hash and both formats, and one whose super block
// sits at the old 8 KiB place: each opens, reports its geometry, lists its
// root and finds lost+found by its hash.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures.h"
#include "fs/volume.h"
#include "image.h"

namespace pelidor::test {
namespace {

struct SmallImage {
  const char* image;
  uint32_t blockSize;
  HashCode hash;
  bool format36;
  uint64_t superAt;
};

const SmallImage kSmallImages[] = {
    {"bs512.img", 512, HashCode::Rupasov, true, 65536},
    {"bs1024.img", 1024, HashCode::Tea, true, 65536},
    {"bs2048.img", 2048, HashCode::R5, false, 65536},
    {"bs8192.img", 8192, HashCode::Rupasov, true, 65536},
    {"old-super.img", 4096, HashCode::R5, false, 8192},
};

void PrintTo(const SmallImage& c, std::ostream* os) { *os << c.image; }

class SmallImageTest : public ::testing::TestWithParam<SmallImage> {};

TEST_P(SmallImageTest, OpensListsAndLooksUp) {
  const SmallImage& c = GetParam();
  Result<SourcePtr> source = OpenFileSource(FixturePath(c.image));
  ASSERT_TRUE(source.ok());
  Result<std::unique_ptr<Volume>> volume = Volume::Open(*source, VolumeOptions::FromEnvironment());
  ASSERT_TRUE(volume.ok()) << ErrorText(volume.error());
  const SuperBlock& sb = (*volume)->Super();
  EXPECT_EQ(sb.blockSize, c.blockSize);
  EXPECT_EQ(sb.hash, c.hash);
  EXPECT_EQ(sb.version, c.format36 ? 2 : 0);
  EXPECT_EQ(sb.location, c.superAt);

  FileSystemPtr fs = OpenImage(FixturePath(c.image));
  ASSERT_NE(fs, nullptr);
  EXPECT_EQ(ListNames(*fs, "/"), (std::vector<std::string>{".", "..", "lost+found"}));
  EXPECT_EQ(ListNames(*fs, "/lost+found"), (std::vector<std::string>{".", ".."}));
  // An empty directory holds "." and ".." only: 48 bytes padded (3.6), 35 not (3.5).
  const uint64_t empty = c.format36 ? 48 : 35;
  const uint64_t lostFoundEntry = c.format36 ? 16 + 16 : 16 + 10;
  DirEntry entry;
  ASSERT_NE(fs->Stat("/lost+found", &entry), 0);
  EXPECT_EQ(entry.mode, 040700);
  EXPECT_EQ(entry.size, empty);
  EXPECT_EQ(entry.nlink, 2u);
  ASSERT_NE(fs->Stat("/", &entry), 0);
  EXPECT_EQ(entry.mode & 0xF000, 0x4000);
  EXPECT_EQ(entry.size, empty + lostFoundEntry);
  EXPECT_EQ(fs->Stat("/lost+foune", &entry), 0);
}

INSTANTIATE_TEST_SUITE_P(ToolMade, SmallImageTest, ::testing::ValuesIn(kSmallImages), [](const auto& info) {
  std::string name = info.param.image;
  return name.substr(0, name.find('.')) == "old-super" ? std::string("old_super") : name.substr(0, name.find('.'));
});

}  // namespace
}  // namespace pelidor::test
