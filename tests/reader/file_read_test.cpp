// File bytes at chosen offsets: the 5 GiB sparse file's holes and data
// blocks beyond 4 GiB, reads across a hole's edge and past the end; and a
// large request served by a few large reads, not one per block.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "abi/filesystem_impl.h"
#include "fixtures.h"
#include "fs/volume.h"
#include "image.h"
#include "manifest.h"
#include "sha256.h"

namespace pelidor::test {
namespace {

// The fixture's block-tagged content: block b of file `label` is the line
// "label block b\n" repeated, cut at 4096 bytes.
std::string TaggedBlock(const std::string& label, uint64_t block) {
  std::string line = label + " block " + std::to_string(block) + "\n";
  std::string out;
  while (out.size() < 4096) out += line;
  return out.substr(0, 4096);
}

class SparseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Result<SourcePtr> source = OpenFileSource(FixturePath("shapes-3.6.img"));
    ASSERT_TRUE(source.ok());
    Result<std::unique_ptr<Volume>> volume = Volume::Open(*source, VolumeOptions::FromEnvironment());
    ASSERT_TRUE(volume.ok());
    volume_ = std::move(*volume);
    Result<ObjectStat> stat = volume_->Lookup("/big/sparse-5GiB");
    ASSERT_TRUE(stat.ok());
    file_ = *stat;
  }
  std::string Read(uint64_t offset, size_t length) {
    std::string out(length, '\x55');
    Result<size_t> got = volume_->ReadFile(file_, offset, out.data(), length);
    EXPECT_TRUE(got.ok());
    out.resize(got.ok() ? *got : 0);
    return out;
  }
  std::unique_ptr<Volume> volume_;
  ObjectStat file_;
};

TEST_F(SparseTest, HolesReadAsZerosAndDataLandsBeyond4GiB) {
  const uint64_t kBlock = 4096;
  EXPECT_EQ(file_.size, 5ull << 30);
  const std::string label = "/mnt/t/big/sparse-5GiB";  // the path it was written under
  const std::string zeros(kBlock, '\0');
  EXPECT_EQ(Read(0, kBlock), TaggedBlock(label, 0));
  EXPECT_EQ(Read(kBlock, kBlock), TaggedBlock(label, 1));
  EXPECT_EQ(Read(2 * kBlock, kBlock), zeros);
  EXPECT_EQ(Read(655359 * kBlock, kBlock), zeros);
  EXPECT_EQ(Read(655360 * kBlock, kBlock), TaggedBlock(label, 655360));
  EXPECT_EQ(Read(1310718 * kBlock, kBlock), zeros);
  EXPECT_EQ(Read(1310719 * kBlock, kBlock), TaggedBlock(label, 1310719));
  EXPECT_EQ(Read(4ull << 30, kBlock), zeros);  // exactly at 4 GiB
  // Across a data block's end into a hole, and from a hole into data.
  EXPECT_EQ(Read(2 * kBlock - 10, 20), TaggedBlock(label, 1).substr(4086) + std::string(10, '\0'));
  EXPECT_EQ(Read(655360 * kBlock - 3, 6), std::string(3, '\0') + TaggedBlock(label, 655360).substr(0, 3));
  // The end: short, then nothing.
  EXPECT_EQ(Read(file_.size - 5, 100), TaggedBlock(label, 1310719).substr(4091));
  EXPECT_EQ(Read(file_.size, 100), "");
  EXPECT_EQ(Read(~uint64_t{0} - 10, 100), "");
}

// Counts the reads that reach the image.
class CountingSource final : public ByteSource {
 public:
  explicit CountingSource(SourcePtr base) : base_(std::move(base)) {}
  uint64_t Size() const override { return base_->Size(); }
  Status ReadAt(uint64_t offset, void* buffer, size_t length) const override {
    ++reads;
    if (length > 65536) ++largeReads;
    return base_->ReadAt(offset, buffer, length);
  }
  mutable std::atomic<int> reads{0};
  mutable std::atomic<int> largeReads{0};

 private:
  SourcePtr base_;
};

TEST(LargeRead, FewReadsStraightIntoTheBuffer) {
  Result<SourcePtr> file = OpenFileSource(FixturePath("notail-3.6.img"));
  ASSERT_TRUE(file.ok());
  auto counting = std::make_shared<CountingSource>(*file);
  Result<std::unique_ptr<Volume>> volume = Volume::Open(counting, VolumeOptions::FromEnvironment());
  ASSERT_TRUE(volume.ok());
  FileSystemPtr fs(CreateFileSystem(std::move(*volume)));
  uint32_t h = fs->FileOpen("/big/20MiB");
  ASSERT_NE(h, kInvalidHandle);
  std::vector<uint8_t> buffer(62914560);
  int before = counting->reads;
  uint32_t count = 0;
  ASSERT_NE(fs->FileRead(h, buffer.data(), static_cast<uint32_t>(buffer.size()), &count), 0);
  EXPECT_EQ(count, 20u << 20);
  int reads = counting->reads - before;
  // 5120 blocks: a handful of runs and the leaves that list them.
  EXPECT_LE(reads, 40) << counting->largeReads << " large";
  EXPECT_GE(counting->largeReads, 1);
  fs->FileClose(h);
}

// One Volume shared by several threads (as the mount does), with a cache so
// small that nodes are evicted while others still use them; /many3000 comes
// to be held whole for lookups while the others look up in it.
TEST(SharedVolume, ThreadsReadTheSameTreeAtOnce) {
  Result<SourcePtr> source = OpenFileSource(FixturePath("shapes-3.6.img"));
  ASSERT_TRUE(source.ok());
  VolumeOptions options;
  options.cacheBytes = 64 << 10;
  Result<std::unique_ptr<Volume>> opened = Volume::Open(*source, options);
  ASSERT_TRUE(opened.ok());
  const Volume& volume = **opened;
  std::vector<ManifestEntry> manifest = ReadManifest(FixturePath("shapes-3.6.manifest"));
  std::vector<const ManifestEntry*> files;
  for (const ManifestEntry& e : manifest)
    if (e.type == 'f' && e.size <= (1u << 20) && (!e.path.starts_with("/many3000/") || e.path.ends_with("0")))
      files.push_back(&e);
  ASSERT_GT(files.size(), 300u);

  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      std::vector<char> buffer(1 << 20);
      for (size_t i = static_cast<size_t>(t); i < files.size() * 3; i += 6) {
        const ManifestEntry& e = *files[i % files.size()];
        Result<ObjectStat> stat = volume.Lookup(e.path);
        if (!stat) {
          ++wrong;
          continue;
        }
        Result<size_t> got = volume.ReadFile(*stat, 0, buffer.data(), buffer.size());
        if (!got || *got != e.size || Sha256Hex(buffer.data(), *got) != e.sha256) ++wrong;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace pelidor::test
