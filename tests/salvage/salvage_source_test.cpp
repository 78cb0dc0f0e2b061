// Salvage against what it must never do: inject the contents of a file
// that holds an image of the same file system, write to the image, or be
// out of reach of a caller of the C boundary.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "damaged_image.h"
#include "fixtures.h"
#include "salvage/salvage_index.h"
#include "pelidor.h"
#include "salvage_walk.h"
#include "scoped_env.h"
#include "sha256.h"

namespace pelidor::test {
namespace {

VolumeOptions Salvaging() {
  VolumeOptions options;
  options.replayJournal = false;
  options.salvage = true;
  return options;
}

std::vector<uint8_t> ReadBytes(const ByteSource& source, uint64_t at, size_t length) {
  std::vector<uint8_t> bytes(length);
  if (!source.ReadAt(at, bytes.data(), length)) bytes.clear();
  return bytes;
}

// A file of shapes-3.6 given the tree blocks of the sample image as its
// data, and every internal node zeroed, so that the scan finds every leaf:
// the sample's leaves (whose keys are those of a root and its files) must
// stay file data, and the file read back as exactly those bytes.
TEST(Salvage, IgnoresAnImageHeldInAFile) {
  const FixtureImage& outer = Fixture("shapes-3.6");
  const FixtureImage& inner = Fixture("sample");
  ASSERT_EQ(outer.map.blockSize, inner.map.blockSize);
  // The file with the most data blocks.
  std::map<uint64_t, std::vector<uint32_t>> blocks;
  for (const fuzz::MapItem& item : outer.map.items()) {
    if (item.key.type != fuzz::kIndirect) continue;
    const std::vector<uint8_t> body = ReadBytes(*outer.source, item.bodyAt, item.length);
    for (size_t at = 0; at + 4 <= body.size(); at += 4) {
      const uint32_t block = body[at] | body[at + 1] << 8 | body[at + 2] << 16 | uint32_t(body[at + 3]) << 24;
      if (block != 0) blocks[PackKey(item.key.dirId, item.key.objectId)].push_back(block);
    }
  }
  auto biggest = std::max_element(blocks.begin(), blocks.end(),
                                  [](const auto& a, const auto& b) { return a.second.size() < b.second.size(); });
  ASSERT_NE(biggest, blocks.end());
  std::vector<uint32_t> innerNodes;
  for (const fuzz::MapNode& n : inner.map.nodes()) innerNodes.push_back(n.block);
  ASSERT_GE(biggest->second.size(), innerNodes.size());

  Patch patch;
  const uint32_t bs = outer.map.blockSize;
  std::map<uint32_t, std::vector<uint8_t>> placed;
  for (size_t i = 0; i < innerNodes.size(); ++i) {
    std::vector<uint8_t> node = ReadBytes(*inner.source, inner.Block(innerNodes[i]), bs);
    placed[biggest->second[i]] = node;
    patch.Bytes(outer.Block(biggest->second[i]), node);
  }
  for (const fuzz::MapNode& n : outer.map.nodes())
    if (n.level >= 2) patch.Fill(outer.Block(n.block), bs, 0);
  SourcePtr damaged = MakePatchedSource(outer.source, patch);

  Result<std::unique_ptr<Volume>> volume = Volume::Open(damaged, Salvaging());
  ASSERT_TRUE(volume);
  const SalvageReport report = (*volume)->Salvage();
  EXPECT_GE(report.rejectedAsFileData, innerNodes.size() - 1);
  EXPECT_EQ(report.objectsPlaced, 0u);
  const Walk walk = WalkVolume(**volume, false);

  // The file's bytes as patched, read straight from the damaged source.
  auto file = walk.objects.find(biggest->first);
  ASSERT_NE(file, walk.objects.end());
  Sha256 sha;
  uint64_t left = file->second.stat.size;
  for (uint32_t block : biggest->second) {
    const std::vector<uint8_t> bytes = ReadBytes(*damaged, outer.Block(block), bs);
    const size_t take = static_cast<size_t>(std::min<uint64_t>(left, bs));
    sha.Update(bytes.data(), take);
    left -= take;
  }
  EXPECT_EQ(file->second.failure, Error::Invalid);
  std::vector<uint8_t> bytes(static_cast<size_t>(file->second.stat.size));
  Result<size_t> got = (*volume)->ReadFile(file->second.stat, 0, bytes.data(), bytes.size());
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, bytes.size());
  EXPECT_EQ(Sha256Hex(bytes.data(), bytes.size()), sha.HexDigest());
  // Every object is the outer image's, with the bytes a normal open reads.
  Result<std::unique_ptr<Volume>> sound = Volume::Open(outer.source, VolumeOptions{.replayJournal = false});
  ASSERT_TRUE(sound);
  const Walk expected = WalkVolume(**sound, false);
  EXPECT_EQ(walk.objects.size(), expected.objects.size());
  for (const auto& [key, object] : walk.objects) {
    ASSERT_EQ(expected.objects.count(key), 1u) << object.path;
    if (key == biggest->first) continue;
    EXPECT_EQ(object.path, expected.objects.at(key).path);
    EXPECT_EQ(object.digest, expected.objects.at(key).digest) << object.path;
  }
}

// Whether a descriptor of this process is open on `path` for writing.
bool OpenForWriting(const std::string& path) {
  const std::string real = std::filesystem::canonical(path);
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ignored;
    if (std::filesystem::read_symlink(fd.path(), ignored) != real) continue;
    const int flags = fcntl(std::stoi(fd.path().filename()), F_GETFL);
    if ((flags & O_ACCMODE) != O_RDONLY) return true;
  }
  return false;
}

// The image file is opened for reading only and is the same afterwards.
TEST(Salvage, NeverWritesTheImage) {
  TempDir dir;
  const FixtureImage& sample = Fixture("sample");
  std::string bytes = ReadWholeFile(FixturePath("sample.img"));
  ASSERT_FALSE(bytes.empty());
  std::fill_n(bytes.begin() + static_cast<long>(sample.Block(sample.map.rootBlock)), sample.map.blockSize, '\0');
  const std::string path = dir / "damaged.img";
  std::ofstream(path, std::ios::binary) << bytes;
  const std::string before = Sha256Hex(bytes.data(), bytes.size());

  Result<SourcePtr> source = OpenFileSource(path);
  ASSERT_TRUE(source);
  Result<std::unique_ptr<Volume>> volume = Volume::Open(*source, Salvaging());
  ASSERT_TRUE(volume);
  const Walk walk = WalkVolume(**volume);
  EXPECT_FALSE(walk.objects.empty());
  EXPECT_FALSE(OpenForWriting(path));
  volume->reset();
  const std::string after = ReadWholeFile(path);
  EXPECT_EQ(Sha256Hex(after.data(), after.size()), before);
}

// The root's stat data says it is a regular file: a normal open refuses the
// partition, salvage keeps the root a directory and lists what it holds.
TEST(Salvage, ARootWhoseStatDataIsNoDirectoryStands) {
  const FixtureImage& sample = Fixture("sample");
  Patch patch;
  patch.Put16(sample.Item("/", fuzz::kStat).bodyAt, 0100644);  // the mode, first in both forms
  const SourcePtr damaged = MakePatchedSource(sample.source, patch);
  Result<std::unique_ptr<Volume>> normal = Volume::Open(damaged, VolumeOptions{});
  ASSERT_FALSE(normal);
  EXPECT_EQ(normal.error(), Error::Corrupt);
  Result<std::unique_ptr<Volume>> volume = Volume::Open(damaged, Salvaging());
  ASSERT_TRUE(volume) << ErrorText(volume.error());
  Result<ObjectStat> root = (*volume)->Lookup("/");
  ASSERT_TRUE(root);
  EXPECT_TRUE(root->IsDirectory());
  Result<ObjectStat> fstab = (*volume)->Lookup("/etc/fstab");
  ASSERT_TRUE(fstab) << ErrorText(fstab.error());
  EXPECT_TRUE(fstab->IsRegular());
}

// PELIDOR_SALVAGE reaches every caller of the C boundary: the damaged
// image that does not open opens with it, and a normal open stays normal.
TEST(Salvage, TheEnvironmentTurnsItOnForTheBoundary) {
  TempDir dir;
  const FixtureImage& sample = Fixture("sample");
  std::string bytes = ReadWholeFile(FixturePath("sample.img"));
  std::fill_n(bytes.begin() + static_cast<long>(sample.Block(sample.map.rootBlock)), sample.map.blockSize, '\0');
  const std::string path = dir / "damaged.img";
  std::ofstream(path, std::ios::binary) << bytes;

  ScopedEnv env;
  env.Unset("PELIDOR_SALVAGE");
  EXPECT_FALSE(VolumeOptions::FromEnvironment().salvage);
  EXPECT_EQ(FS_CreateInstance(path.c_str()), nullptr);
  env.Set("PELIDOR_SALVAGE", "1");
  EXPECT_TRUE(VolumeOptions::FromEnvironment().salvage);
  FileSystem* fs = FS_CreateInstance(path.c_str());
  ASSERT_NE(fs, nullptr);
  const std::string someFile = [&] {
    for (const ManifestEntry& e : sample.manifest)
      if (e.type == 'f') return e.path;
    return std::string();
  }();
  DirEntry entry{};
  EXPECT_NE(fs->Stat(someFile.c_str(), &entry), 0) << someFile;
  fs->Release();
  env.Set("PELIDOR_SALVAGE", "off");
  EXPECT_FALSE(VolumeOptions::FromEnvironment().salvage);
}

// A copy of a leaf in a free block: while the tree reaches the original,
// the tree decides; with the root lost and the bitmap zeroed (so that it
// cannot tell used from free), the lower block does. Either way the files
// read as they are.
TEST(Salvage, TiesGoByTheTreeThenByTheLowerBlock) {
  const FixtureImage& image = Fixture("collide-r5");
  const uint32_t bs = image.map.blockSize;
  uint32_t leaf = 0;
  for (const fuzz::MapNode& n : image.map.nodes())
    if (n.level == 1) leaf = n.block;
  ASSERT_NE(leaf, 0u);
  const uint32_t spare = image.map.blockCount - 1;  // the last block, free on this image
  // A blank first bitmap disagrees with the tree: every block is scanned.
  Patch copied;
  copied.Bytes(image.Block(spare), ReadBytes(*image.source, image.Block(leaf), bs));
  copied.Fill(image.Block(static_cast<uint32_t>(image.map.superAt / bs + 1)), bs, 0);
  Patch lost = copied;
  lost.Fill(image.Block(image.map.rootBlock), bs, 0);

  Result<std::unique_ptr<Volume>> sound = Volume::Open(image.source, VolumeOptions{.replayJournal = false});
  ASSERT_TRUE(sound);
  const Walk expected = WalkVolume(**sound, false);
  struct Row {
    const char* what;
    const Patch& patch;
    uint64_t SalvageReport::*rule;
  } rows[] = {{"tree reaches the original", copied, &SalvageReport::tiesByTree},
              {"root lost, bitmap blank", lost, &SalvageReport::tiesByBlock}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Result<std::unique_ptr<Volume>> volume = Volume::Open(MakePatchedSource(image.source, row.patch), Salvaging());
    ASSERT_TRUE(volume);
    const SalvageReport report = (*volume)->Salvage();
    EXPECT_EQ(report.rejectedByTies, 1u);
    EXPECT_EQ(report.*row.rule, 1u);
    const Walk walk = WalkVolume(**volume, false);
    EXPECT_EQ(walk.objects.size(), expected.objects.size());
    for (const auto& [key, object] : expected.objects) {
      ASSERT_EQ(walk.objects.count(key), 1u) << object.path;
      EXPECT_EQ(walk.objects.at(key).digest, object.digest) << object.path;
    }
  }
}

// An index capped below what the leaves need serves what it holds, says
// incomplete, and the keys past it fail to read: never other bytes.
TEST(Salvage, ACappedIndexServesWhatItHoldsAndFailsPastIt) {
  const FixtureImage& image = Fixture("collide-r5");
  Result<std::unique_ptr<Volume>> sound = Volume::Open(image.source, VolumeOptions{.replayJournal = false});
  ASSERT_TRUE(sound);
  const Walk expected = WalkVolume(**sound, false);
  VolumeOptions options = Salvaging();
  options.salvageIndexBytes = 40 * kIndexBytesPerLeaf;
  Result<std::unique_ptr<Volume>> volume = Volume::Open(image.source, options);
  ASSERT_TRUE(volume);
  const SalvageReport report = (*volume)->Salvage();
  EXPECT_TRUE(report.incomplete);
  EXPECT_LE(report.indexBytes, options.salvageIndexBytes);
  const Walk walk = WalkVolume(**volume, false);
  size_t whole = 0;
  for (const auto& [key, object] : walk.objects) {
    if (!object.stat.IsRegular() || object.failure != Error::Invalid) continue;
    ++whole;
    ASSERT_EQ(expected.objects.count(key), 1u) << object.path;
    EXPECT_EQ(object.digest, expected.objects.at(key).digest) << object.path;
  }
  EXPECT_GT(whole, 0u);
  EXPECT_LT(walk.objects.size(), expected.objects.size());
  EXPECT_GT(walk.listingsCut + walk.unreadableEntries, 0u);
}

}  // namespace
}  // namespace pelidor::test
