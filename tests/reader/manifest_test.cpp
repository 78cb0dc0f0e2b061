// Every bare-partition fixture, walked through FileSystem only, against the
// manifest the kernel wrote: listings in readdir order with mode, size and
// link count, each path's Stat, symlink targets, and every regular file's
// bytes read several ways.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "fixtures.h"
#include "image.h"
#include "manifest.h"

namespace pelidor::test {
namespace {

struct ImageCase {
  const char* name;
  const char* image;
  const char* manifest;
  bool replay;  // apply the journal
};

const ImageCase kImages[] = {
    {"sample", "sample.img", "sample.manifest", true},
    {"shapes36", "shapes-3.6.img", "shapes-3.6.manifest", true},
    {"shapes35", "shapes-3.5.img", "shapes-3.5.manifest", true},
    {"notail36", "notail-3.6.img", "notail-3.6.manifest", true},
    {"tea36", "tea-3.6.img", "tea-3.6.manifest", true},
    {"empty36", "empty-3.6.img", "empty-3.6.manifest", true},
    {"dir100k", "dir100k.img", "dir100k.manifest", true},
    {"collide_r5", "collide-r5.img", "collide-r5.manifest", true},
    {"collide_tea", "collide-tea.img", "collide-tea.manifest", true},
    // The journal images: as they stand on disk, and with their committed
    // transactions replayed.
    {"journal_small", "journal-small.img", "journal-small.before.manifest", false},
    {"journal_wrap", "journal-wrap.img", "journal-wrap.before.manifest", false},
    {"journal_small_replayed", "journal-small.img", "journal-small.manifest", true},
    {"journal_wrap_replayed", "journal-wrap.img", "journal-wrap.manifest", true},
    // Files written only far out, with holes, grown by truncate, and past a
    // tail, at 4 KiB and 1 KiB blocks; and a shrinking truncate that a crash
    // cut short, against what the kernel shows after finishing it.
    {"layout_4k", "layout-4k.img", "layout-4k.manifest", true},
    {"layout_1k", "layout-1k.img", "layout-1k.manifest", true},
    {"truncate_crash", "truncate-crash.img", "truncate-crash.manifest", true},
};

void PrintTo(const ImageCase& c, std::ostream* os) { *os << c.name; }

// Files above this are hashed once, in BigFileTest; the rest every way.
constexpr uint64_t kBigFile = 64u << 20;
constexpr uint64_t kSmallFile = 1u << 20;
constexpr uint32_t kVerifyCapacity = 62914560;
// Reads that end mid-block, mid-tail, on a block and on item boundaries.
constexpr uint32_t kSmallCapacities[] = {1, 4095, 4096, 65536};

// The large and huge sparse files: hashed once each, in tests of their own
// so that they run side by side.
struct BigFileCase {
  const char* name;
  ImageCase image;
  const char* path;
};

const BigFileCase kBigFiles[] = {
    {"shapes36_300MiB", kImages[1], "/big/300MiB"},
    {"shapes36_sparse1GiB", kImages[1], "/big/sparse-1GiB"},
    {"shapes36_sparse5GiB", kImages[1], "/big/sparse-5GiB"},
    {"shapes35_300MiB", kImages[2], "/big/300MiB"},
    {"shapes35_sparse1GiB", kImages[2], "/big/sparse-1GiB"},
    {"notail36_300MiB", kImages[3], "/big/300MiB"},
    {"notail36_sparse1GiB", kImages[3], "/big/sparse-1GiB"},
    {"notail36_sparse5GiB", kImages[3], "/big/sparse-5GiB"},
    {"layout4k_bytes5GiB", kImages[13], "/f/bytes-at-5GiB"},
    {"layout1k_bytes5GiB", kImages[14], "/f/bytes-at-5GiB"},
};

std::string DirPath(const std::string& manifestPath) { return manifestPath == "/" ? "" : manifestPath; }

class ManifestTest : public ::testing::TestWithParam<ImageCase> {
 protected:
  void SetUp() override {
    manifest_ = ReadManifest(FixturePath(GetParam().manifest));
    fs_ = OpenImage(FixturePath(GetParam().image), GetParam().replay);
    ASSERT_NE(fs_, nullptr) << GetParam().image;
  }
  std::vector<ManifestEntry> manifest_;
  FileSystemPtr fs_;
};

TEST_P(ManifestTest, ListingsMatchReaddir) {
  for (const ManifestEntry& dir : manifest_) {
    if (dir.type != 'd' || dir.Name() == "." || dir.Name() == "..") continue;
    std::vector<const ManifestEntry*> want = ChildrenOf(manifest_, dir.path);
    uint32_t handle = fs_->DirOpen(DirPath(dir.path).c_str());
    ASSERT_NE(handle, kInvalidHandle) << dir.path;
    size_t i = 0;
    DirEntry entry;
    while (fs_->DirNext(handle, &entry) != 0) {
      ASSERT_LT(i, want.size()) << dir.path << ": extra entry " << entry.name;
      const ManifestEntry& w = *want[i++];
      ASSERT_EQ(entry.name, w.Name()) << dir.path << " entry " << i;
      EXPECT_EQ(entry.mode, w.mode) << w.path;
      EXPECT_EQ(entry.size, w.size) << w.path;
      EXPECT_EQ(entry.nlink, w.nlink) << w.path;
    }
    fs_->DirClose(handle);
    EXPECT_EQ(i, want.size()) << dir.path << ": entries missing";
  }
}

TEST_P(ManifestTest, EveryPathStatsAndLinksRead) {
  std::map<std::pair<uint32_t, uint32_t>, std::string> objects;  // key -> first path, for hard links
  for (const ManifestEntry& e : manifest_) {
    DirEntry entry;
    ASSERT_NE(fs_->Stat(e.path.c_str(), &entry), 0) << e.path;
    EXPECT_EQ(entry.mode, e.mode) << e.path;
    EXPECT_EQ(entry.size, e.size) << e.path;
    EXPECT_EQ(entry.nlink, e.nlink) << e.path;
    EXPECT_EQ(std::string(entry.name), e.Name()) << e.path;
    if (e.type == 'l') {
      char target[4096];
      uint32_t count = 0;
      ASSERT_NE(fs_->ReadLink(e.path.c_str(), target, sizeof target, &count), 0) << e.path;
      EXPECT_EQ(std::string(target, count), e.target) << e.path;
    }
    // Objects seen under two names must be hard links of one regular file.
    if (e.type != 'd') {
      auto [it, fresh] = objects.emplace(std::make_pair(entry.dirId, entry.objectId), e.path);
      if (!fresh) {
        EXPECT_GT(e.nlink, 1u) << e.path << " shares its key with " << it->second;
      }
    }
  }
}

// A walk opens each name while its directory's listing is open, as the
// verifier does: what the listing just read must open as the lookup would,
// in every batch of a large directory and among names that share a hash.
TEST_P(ManifestTest, NamesOpenWhileTheirDirectoryIsListed) {
  std::map<std::string, const ManifestEntry*> byPath;
  for (const ManifestEntry& e : manifest_) byPath.emplace(e.path, &e);
  for (const ManifestEntry& dir : manifest_) {
    if (dir.type != 'd' || dir.Name() == "." || dir.Name() == "..") continue;
    uint32_t handle = fs_->DirOpen(DirPath(dir.path).c_str());
    ASSERT_NE(handle, kInvalidHandle) << dir.path;
    DirEntry entry;
    while (fs_->DirNext(handle, &entry) != 0) {
      const std::string name = entry.name;
      if (name == "." || name == "..") continue;
      const std::string path = DirPath(dir.path) + "/" + name;
      auto want = byPath.find(path);
      ASSERT_NE(want, byPath.end()) << path;
      const ManifestEntry& w = *want->second;
      DirEntry stat;
      ASSERT_NE(fs_->Stat(path.c_str(), &stat), 0) << path;
      EXPECT_EQ(stat.mode, w.mode) << path;
      EXPECT_EQ(stat.size, w.size) << path;
      EXPECT_EQ(stat.objectId, entry.objectId) << path;
      if (w.type == 'f' && w.size <= kSmallFile) {
        EXPECT_EQ(HashByFileRead(*fs_, path, 4096), w.sha256) << path;
      }
      if (w.type == 'l') {
        char target[4096];
        uint32_t count = 0;
        ASSERT_NE(fs_->ReadLink(path.c_str(), target, sizeof target, &count), 0) << path;
        EXPECT_EQ(std::string(target, count), w.target) << path;
      }
    }
    fs_->DirClose(handle);
  }
}

TEST_P(ManifestTest, FilesReadEveryWay) {
  for (const ManifestEntry& e : manifest_) {
    if (e.type != 'f') continue;
    if (e.size > kBigFile) {
      bool covered = false;
      for (const BigFileCase& big : kBigFiles) covered |= big.image.image == GetParam().image && e.path == big.path;
      EXPECT_TRUE(covered) << e.path << " is large: list it in kBigFiles";
      continue;
    }
    uint64_t total = 0;
    EXPECT_EQ(HashByFileRead(*fs_, e.path, kVerifyCapacity, &total), e.sha256) << e.path;
    EXPECT_EQ(total, e.size) << e.path;
    EXPECT_EQ(HashByExtract(*fs_, e.path, e.size), e.sha256) << e.path;
    if (e.size > kSmallFile) continue;
    for (uint32_t capacity : kSmallCapacities) {
      EXPECT_EQ(HashByFileRead(*fs_, e.path, capacity), e.sha256) << e.path << " at capacity " << capacity;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ManifestTest, ::testing::ValuesIn(kImages),
                         [](const ::testing::TestParamInfo<ImageCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pelidor::test

namespace pelidor::test {
namespace {

void PrintTo(const BigFileCase& c, std::ostream* os) { *os << c.name; }

class BigFileTest : public ::testing::TestWithParam<BigFileCase> {};

TEST_P(BigFileTest, HashedOnceAtVerifierCapacity) {
  const BigFileCase& c = GetParam();
  std::vector<ManifestEntry> manifest = ReadManifest(FixturePath(c.image.manifest));
  const ManifestEntry* want = nullptr;
  for (const ManifestEntry& e : manifest)
    if (e.path == c.path) want = &e;
  ASSERT_NE(want, nullptr) << c.path;
  ASSERT_GT(want->size, kBigFile);
  FileSystemPtr fs = OpenImage(FixturePath(c.image.image), c.image.replay);
  ASSERT_NE(fs, nullptr);
  uint64_t total = 0;
  EXPECT_EQ(HashByFileRead(*fs, c.path, kVerifyCapacity, &total), want->sha256);
  EXPECT_EQ(total, want->size);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, BigFileTest, ::testing::ValuesIn(kBigFiles),
                         [](const ::testing::TestParamInfo<BigFileCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pelidor::test
