// Path lookup through FileSystem: the root's spellings, "." and "..",
// names that are absent although their hash is present, paths through
// files, the hidden private root entry, what FileOpen, DirOpen and
// ReadLink refuse, and handles.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "discovery/detect.h"
#include "fixtures.h"
#include "fs/volume.h"
#include "format/hash.h"
#include "image.h"
#include "manifest.h"

namespace pelidor::test {
namespace {

class SampleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs_ = OpenImage(FixturePath("sample.img"));
    ASSERT_NE(fs_, nullptr);
  }
  bool Exists(const std::string& path) {
    DirEntry entry;
    return fs_->Stat(path.c_str(), &entry) != 0;
  }
  uint32_t KeyOf(const std::string& path) {
    DirEntry entry{};
    EXPECT_NE(fs_->Stat(path.c_str(), &entry), 0) << path;
    return entry.objectId;
  }
  FileSystemPtr fs_;
};

TEST_F(SampleTest, PathSpellingsResolveAsTheDirectoriesStoreThem) {
  const uint32_t root = KeyOf("/");
  struct Case {
    const char* path;
    const char* same;
  } cases[] = {
      {"", "/"},
      {"//", "/"},
      {"/..", "/"},
      {"/../..", "/"},
      {"/.", "/"},
      {"/etc/..", "/"},
      {"/usr/include/../bin", "/usr/bin"},
      {"//usr///include//", "/usr/include"},
      {"usr/include/stdio.h", "/usr/include/stdio.h"},
      {"/usr/./include/./stdio.h", "/usr/include/stdio.h"},
  };
  EXPECT_EQ(KeyOf(""), root);
  for (const Case& c : cases) EXPECT_EQ(KeyOf(c.path), KeyOf(c.same)) << c.path;
  EXPECT_EQ(ListNames(*fs_, ""), ListNames(*fs_, "/"));
  EXPECT_EQ(ListNames(*fs_, "/usr/include/.."), ListNames(*fs_, "/usr"));

  DirEntry entry;
  ASSERT_NE(fs_->Stat("/", &entry), 0);
  EXPECT_STREQ(entry.name, "/");
  ASSERT_NE(fs_->Stat("/etc/fstab", &entry), 0);
  EXPECT_STREQ(entry.name, "fstab");
  EXPECT_EQ(entry.mode, 0100644);
}

TEST_F(SampleTest, MissingPathsAndPathsThroughFilesFail) {
  const char* missing[] = {
      "/nonexistent", "/etc/fstab/x", "/etc/fstab/", "/etc/fstabx", "/etc/fstaB", "/etc/fsta", "/etc/Fstab",
      "/usr/include/stdio.hh", "/etc/hostname/..", "/nonexistent/..", "/.reiserfs_priv", "/.reiserfs_priv/xattrs",
  };
  for (const char* path : missing) {
    EXPECT_FALSE(Exists(path)) << path;
    EXPECT_EQ(fs_->FileOpen(path), kInvalidHandle) << path;
    EXPECT_EQ(fs_->DirOpen(path), kInvalidHandle) << path;
  }
  // The private directory is on disk but, as on Linux, never listed.
  std::vector<std::string> root = ListNames(*fs_, "/");
  EXPECT_EQ(std::count(root.begin(), root.end(), ".reiserfs_priv"), 0);
}

TEST_F(SampleTest, OpenRefusesTheWrongKindOfObject) {
  EXPECT_EQ(fs_->FileOpen("/etc"), kInvalidHandle);
  EXPECT_EQ(fs_->FileOpen("/"), kInvalidHandle);
  EXPECT_EQ(fs_->DirOpen("/etc/fstab"), kInvalidHandle);
  char buffer[64];
  uint32_t count = 99;
  EXPECT_EQ(fs_->ReadLink("/etc/fstab", buffer, sizeof buffer, &count), 0);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(fs_->ReadLink("/etc", buffer, sizeof buffer, &count), 0);
  DataSink* none = nullptr;
  EXPECT_EQ(fs_->FileExtract("/etc/fstab", none), 0);
}

// The sink is the caller's code; what it throws must not cross the
// library boundary, and the copy then counts as failed.
TEST_F(SampleTest, ExtractFailsWhenTheSinkThrows) {
  struct ThrowingSink : DataSink {
    bool throwInAccept;
    int writes = 0;
    explicit ThrowingSink(bool inAccept) : throwInAccept(inAccept) {}
    int Accept(uint32_t, uint32_t) override {
      if (throwInAccept) throw std::runtime_error("accept");
      return 1;
    }
    void Write(const void*, uint32_t) override {
      ++writes;
      throw std::runtime_error("write");
    }
  };
  for (bool inAccept : {true, false}) {
    ThrowingSink sink(inAccept);
    EXPECT_EQ(fs_->FileExtract("/usr/include/stdio.h", &sink), 0) << inAccept;
    EXPECT_EQ(sink.writes, inAccept ? 0 : 1);
  }
  // The instance is still sound afterwards.
  for (const ManifestEntry& e : ReadManifest(FixturePath("sample.manifest"))) {
    if (e.path == "/etc/fstab") {
      EXPECT_EQ(HashByExtract(*fs_, e.path, e.size), e.sha256);
    }
  }
}

TEST_F(SampleTest, HandlesAreIndependentAndClosedOnesAreRefused) {
  uint32_t a = fs_->FileOpen("/etc/fstab");
  uint32_t b = fs_->FileOpen("/etc/fstab");
  uint32_t d = fs_->DirOpen("/etc");
  ASSERT_NE(a, kInvalidHandle);
  ASSERT_NE(b, kInvalidHandle);
  ASSERT_NE(d, kInvalidHandle);
  EXPECT_NE(a, b);
  EXPECT_NE(a, d);

  char first[10], second[10];
  uint32_t count = 0;
  ASSERT_NE(fs_->FileRead(a, first, sizeof first, &count), 0);
  ASSERT_EQ(count, sizeof first);
  ASSERT_NE(fs_->FileRead(a, second, sizeof second, &count), 0);  // a moves on, b does not
  char fromB[10];
  ASSERT_NE(fs_->FileRead(b, fromB, sizeof fromB, &count), 0);
  EXPECT_EQ(std::string(first, 10), std::string(fromB, 10));
  EXPECT_NE(std::string(first, 10), std::string(second, 10));

  // A file handle is not a directory handle and the other way round.
  DirEntry entry;
  EXPECT_EQ(fs_->DirNext(a, &entry), 0);
  EXPECT_EQ(fs_->FileRead(d, first, sizeof first, &count), 0);
  EXPECT_EQ(count, 0u);

  fs_->FileClose(a);
  fs_->FileClose(a);  // twice: harmless
  count = 7;
  EXPECT_EQ(fs_->FileRead(a, first, sizeof first, &count), 0);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(fs_->FileRead(kInvalidHandle, first, sizeof first, &count), 0);
  EXPECT_EQ(fs_->FileRead(12345, first, sizeof first, &count), 0);
  fs_->DirClose(d);
  EXPECT_EQ(fs_->DirNext(d, &entry), 0);
  fs_->DirClose(kInvalidHandle);
  // b is still good; handles left open are freed by Release.
  EXPECT_NE(fs_->FileRead(b, fromB, sizeof fromB, &count), 0);
  EXPECT_EQ(count, sizeof fromB);
}

TEST_F(SampleTest, ReadLinkCutsToCapacityAndReportsTheFullLength) {
  FileSystemPtr shapes = OpenImage(FixturePath("shapes-3.6.img"));
  ASSERT_NE(shapes, nullptr);
  char target[8];
  uint32_t count = 0;
  ASSERT_NE(shapes->ReadLink("/special/abs-symlink", target, sizeof target, &count), 0);
  EXPECT_EQ(count, 10u);  // "/etc/fstab"
  EXPECT_EQ(std::string(target, 8), "/etc/fst");
  // Symlinks are never followed, neither opened as files nor walked through.
  EXPECT_EQ(shapes->FileOpen("/special/abs-symlink"), kInvalidHandle);
  EXPECT_EQ(shapes->DirOpen("/special/symlink"), kInvalidHandle);
  DirEntry entry;
  EXPECT_EQ(shapes->Stat("/special/abs-symlink/x", &entry), 0);
  ASSERT_NE(shapes->Stat("/special/abs-symlink", &entry), 0);
  EXPECT_EQ(entry.mode & 0xF000, 0xA000);
}

TEST_F(SampleTest, FileReadStopsAtTheSizeAndStaysAtTheEnd) {
  uint32_t h = fs_->FileOpen("/etc/hostname");
  ASSERT_NE(h, kInvalidHandle);
  char buffer[100];
  uint32_t count = 0;
  ASSERT_NE(fs_->FileRead(h, buffer, sizeof buffer, &count), 0);
  EXPECT_EQ(count, 14u);  // the 3.6 tail is padded to 16 bytes on disk
  for (int i = 0; i < 2; ++i) {
    ASSERT_NE(fs_->FileRead(h, buffer, sizeof buffer, &count), 0);
    EXPECT_EQ(count, 0u);
  }
  ASSERT_NE(fs_->FileRead(h, buffer, 0, &count), 0);
  fs_->FileClose(h);
}

// Names whose hash equals that of a present entry but which are themselves
// absent must not be found, and every present one must be found with its
// own bytes (each file's content names it).
class CollideTest : public ::testing::TestWithParam<std::pair<const char*, HashCode>> {};

TEST_P(CollideTest, AbsentNamesWithPresentHashesAreNotFound) {
  auto [image, hash] = GetParam();
  std::vector<ManifestEntry> manifest = ReadManifest(FixturePath(std::string(image) + ".manifest"));
  FileSystemPtr fs = OpenImage(FixturePath(std::string(image) + ".img"));
  ASSERT_NE(fs, nullptr);

  std::set<std::string> present;
  std::set<uint32_t> bases;
  std::map<uint32_t, int> perBase;
  for (const ManifestEntry* e : ChildrenOf(manifest, "/c")) {
    if (e->Name() == "." || e->Name() == "..") continue;
    present.insert(e->Name());
    uint32_t base = EntryOffsetBase(hash, e->Name());
    bases.insert(base);
    ++perBase[base];
  }
  int largestGroup = 0;
  for (auto& [base, n] : perBase) largestGroup = std::max(largestGroup, n);
  ASSERT_GE(largestGroup, 3) << "the image should hold colliding groups";

  // Search names until a few dozen fall on occupied hashes.
  int absentTried = 0;
  for (uint32_t i = 0; absentTried < 40 && i < 20000000; ++i) {
    std::string name = "absent-" + std::to_string(i);
    if (bases.count(EntryOffsetBase(hash, name)) == 0 || present.count(name) != 0) continue;
    ++absentTried;
    std::string path = "/c/" + name;
    DirEntry entry;
    EXPECT_EQ(fs->Stat(path.c_str(), &entry), 0) << path;
    EXPECT_EQ(fs->FileOpen(path.c_str()), kInvalidHandle) << path;
  }
  EXPECT_EQ(absentTried, 40);

  for (const std::string& name : present) {
    std::string path = "/c/" + name;
    DirEntry entry;
    ASSERT_NE(fs->Stat(path.c_str(), &entry), 0) << path;
    if ((entry.mode & 0xF000) != 0x8000) continue;
    uint32_t h = fs->FileOpen(path.c_str());
    ASSERT_NE(h, kInvalidHandle) << path;
    char head[300];
    uint32_t count = 0;
    ASSERT_NE(fs->FileRead(h, head, sizeof head, &count), 0);
    fs->FileClose(h);
    size_t n = std::min<size_t>(count, name.size());  // small files hold a cut of their name
    ASSERT_GT(n, 0u) << path;
    EXPECT_EQ(std::string(head, n), name.substr(0, n)) << path;
  }
}

INSTANTIATE_TEST_SUITE_P(Images, CollideTest,
                         ::testing::Values(std::make_pair("collide-r5", HashCode::R5),
                                           std::make_pair("collide-tea", HashCode::Tea)),
                         [](const auto& info) { return std::string(info.param.second == HashCode::R5 ? "r5" : "tea"); });

// The hash is found from the names, not trusted: with none recorded, a
// wrong one or a code no hash has, every path still resolves, and the
// volume reports both hashes.
TEST(HashCodeInSuperBlock, DetectedFromTheNames) {
  std::vector<uint8_t> bytes = LoadImage(FixturePath("sample.img"));
  std::vector<ManifestEntry> manifest = ReadManifest(FixturePath("sample.manifest"));
  auto withHash = [&](uint8_t code) {
    std::vector<uint8_t> copy = bytes;
    copy[65536 + 64] = code;
    return copy;
  };
  // The image is ordered by r5; 1 and 2 name tea and rupasov.
  for (uint8_t code : {0, 1, 2, 4, 200}) {
    SCOPED_TRACE(int{code});
    std::vector<uint8_t> copy = withHash(code);
    Result<std::unique_ptr<Volume>> volume = Volume::Open(MakeBorrowedMemorySource(copy.data(), copy.size()), VolumeOptions::FromEnvironment());
    ASSERT_TRUE(volume);
    const HashReport hashes = (*volume)->Hashes();
    EXPECT_EQ(hashes.recordedCode, code);
    EXPECT_EQ(hashes.recorded, code <= 3 ? static_cast<HashCode>(code) : HashCode::Unknown);
    EXPECT_EQ(hashes.detected, HashCode::R5);
    FileSystemPtr fs = OpenSource(MakeBorrowedMemorySource(copy.data(), copy.size()));
    ASSERT_NE(fs, nullptr);
    for (const ManifestEntry& e : manifest) {
      DirEntry entry;
      ASSERT_NE(fs->Stat(e.path.c_str(), &entry), 0) << e.path;
      EXPECT_EQ(entry.size, e.size) << e.path;
    }
    DirEntry entry;
    EXPECT_EQ(fs->Stat("/etc/fstabx", &entry), 0);
  }
}

// Each hash is told from the names of an image ordered by it (the empty
// one by the kernel's private directory in its root).
TEST(HashDetection, EachHashOfTheFixtures) {
  const std::pair<const char*, HashCode> images[] = {
      {"sample.img", HashCode::R5}, {"tea-3.6.img", HashCode::Tea}, {"collide-r5.img", HashCode::R5},
      {"collide-tea.img", HashCode::Tea}, {"empty-3.6.img", HashCode::R5}, {"dir100k.img", HashCode::R5}};
  for (const auto& [image, hash] : images) {
    SCOPED_TRACE(image);
    std::vector<uint8_t> bytes = LoadImage(FixturePath(image));
    Result<std::unique_ptr<Volume>> volume = Volume::Open(MakeBorrowedMemorySource(bytes.data(), bytes.size()), VolumeOptions::FromEnvironment());
    ASSERT_TRUE(volume);
    EXPECT_EQ((*volume)->Hashes().detected, hash);
    EXPECT_EQ((*volume)->Hashes().used, hash);
  }
}

// Lookup in a large directory goes by hash (the hash is detected, above):
// the last and the first names of 100,000 are found alike, and one that is
// absent fails.
TEST(BigDirectory, NamesFoundByHash) {
  FileSystemPtr fs = OpenImage(FixturePath("dir100k.img"));
  ASSERT_NE(fs, nullptr);
  DirEntry entry;
  EXPECT_NE(fs->Stat("/d100000/name00000000", &entry), 0);
  EXPECT_NE(fs->Stat("/d100000/name00099999", &entry), 0);
  EXPECT_EQ(fs->Stat("/d100000/name00100000", &entry), 0);
  EXPECT_EQ(fs->Stat("/d10/name00000010", &entry), 0);
}

// A name that is no path component is answered before any search, on a
// normal open and a salvage open alike: one that cannot be asked for is
// Invalid, one that no sound directory holds (NUL, over 255 bytes) is
// NotFound; the longest a directory holds is still searched for.
TEST(LookupIn, NamesThatAreNoPathComponent) {
  using namespace std::string_literals;
  const std::vector<std::pair<std::string, Error>> rows = {
      {"", Error::Invalid},
      {"/", Error::Invalid},
      {"etc/fstab", Error::Invalid},
      {"etc\0"s, Error::NotFound},
      {std::string(256, 'a'), Error::NotFound},
      {std::string(255, 'a'), Error::NotFound},
  };
  for (const bool salvage : {false, true}) {
    SCOPED_TRACE(salvage ? "salvage" : "normal");
    Result<SourcePtr> source = OpenPartitionByName(FixturePath("sample.img"));
    ASSERT_TRUE(source);
    VolumeOptions options = VolumeOptions::FromEnvironment();
    options.salvage = salvage;
    Result<std::unique_ptr<Volume>> volume = Volume::Open(*source, options);
    ASSERT_TRUE(volume);
    Result<ObjectStat> root = (*volume)->Lookup("/");
    ASSERT_TRUE(root);
    ASSERT_TRUE((*volume)->LookupIn(*root, "etc"));
    for (const auto& [name, error] : rows) {
      SCOPED_TRACE(name.size());
      Result<ObjectStat> found = (*volume)->LookupIn(*root, name);
      ASSERT_FALSE(found);
      EXPECT_EQ(found.error(), error);
    }
  }
}

}  // namespace
}  // namespace pelidor::test
