// Damaged input: a refused super block, an image cut short, and a table of
// single-field corruptions of the sample image, each naming the structure
// it breaks and what must then fail. After every one, a whole-tree walk must
// end, and ASan/UBSan watch every read.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/endian.h"
#include "damaged_image.h"
#include "discovery/detect.h"
#include "fs/volume.h"
#include "fixtures.h"
#include "format/superblock.h"
#include "image.h"
#include "io/byte_source.h"
#include "manifest.h"
#include "scoped_env.h"

namespace pelidor::test {
namespace {

using Bytes = std::vector<uint8_t>;

// Writes little-endian, low byte first, whatever the host's byte order: 3000 is 0x0BB8, so B8 goes
// to `at` and 0B to `at + 1`. There is no bounds check, so `at + 1` must lie inside the vector.
void Put16(Bytes& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
// Same byte order as Put16, over four bytes: 999 is 0x3E7 and is stored as E7 03 00 00. `at + 3`
// must lie inside the vector.
void Put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Loaded on the first call and then shared by the tests as the sound original. It is const, so
// each test patches or cuts a copy and no damage leaks into the next case.
const Bytes& SampleBytes() {
  static const Bytes bytes = LoadImage(FixturePath("sample.img"));
  return bytes;
}

// The source borrows the vector's memory instead of owning it, so `bytes` must outlive the file
// system returned here. The callers keep both in one scope, with the vector declared first.
FileSystemPtr OpenBytes(const Bytes& bytes) { return OpenSource(MakeBorrowedMemorySource(bytes.data(), bytes.size())); }

// Reads every directory, file and link it can reach, depth first, and
// returns how many entries it saw; every call must come back.
size_t WalkAll(FileSystem& fs, const std::string& path, int depth = 0) {
  // Counts "." and ".." too, though it never descends into them. A directory that does not open
  // adds nothing beyond the entry its parent already counted for it.
  size_t seen = 0;
  uint32_t dir = fs.DirOpen(path.c_str());
  if (dir == kInvalidHandle) return 0;
  DirEntry entry;
  // One static buffer serves each level of the recursion. That works because the bytes read are
  // thrown away: the walk exercises the reads and does not look at their content.
  static std::vector<char> buffer(1 << 20);
  while (fs.DirNext(dir, &entry) != 0) {
    ++seen;
    std::string name = entry.name;
    // Following either of these would lead back to this directory or its parent and make the walk
    // repeat itself.
    if (name == "." || name == "..") continue;
    std::string child = path + "/" + name;
    uint16_t type = entry.mode & 0xF000;
    // The depth limit ends the recursion even if damage makes a directory its own descendant. A
    // directory met at depth 100 is still counted, but not entered.
    if (type == 0x4000 && depth < 100) {
      seen += WalkAll(fs, child, depth + 1);
    } else if (type == 0x8000) {
      uint32_t file = fs.FileOpen(child.c_str());
      uint32_t count = 0;
      if (file != kInvalidHandle) {
        // Stops on a failed read as well as on a successful read of 0 bytes, which marks the end
        // of the file. Testing only the result would spin forever at the end.
        while (fs.FileRead(file, buffer.data(), static_cast<uint32_t>(buffer.size()), &count) != 0 && count != 0) {
        }
        fs.FileClose(file);
      }
    } else if (type == 0xA000) {
      // The link buffer is offered as 64 bytes, and failure is acceptable here: the call just has
      // to return without reading or writing out of bounds.
      uint32_t count = 0;
      (void)fs.ReadLink(child.c_str(), buffer.data(), 64, &count);
    }
  }
  fs.DirClose(dir);
  return seen;
}

// Each case breaks one super block field and leaves the others sound, so a refusal can be put down
// to that field. Blocks are numbered from 0, so a root equal to the block count is the first
// number outside the partition.
TEST(SuperBlockDamage, RefusedWithoutOpening) {
  struct Case {
    const char* field;
    std::function<void(Bytes&)> patch;
  } cases[] = {
      {"magic", [](Bytes& b) { b[kSuperBlockOffset + 52] = 'X'; }},
      {"block size 3000", [](Bytes& b) { Put16(b, kSuperBlockOffset + 44, 3000); }},
      {"block size 16384", [](Bytes& b) { Put16(b, kSuperBlockOffset + 44, 16384); }},
      {"block size 0", [](Bytes& b) { Put16(b, kSuperBlockOffset + 44, 0); }},
      {"block count 0", [](Bytes& b) { Put32(b, kSuperBlockOffset + 0, 0); }},
      {"root at block count", [](Bytes& b) { Put32(b, kSuperBlockOffset + 8, Le32(b.data() + kSuperBlockOffset)); }},
      {"root 0", [](Bytes& b) { Put32(b, kSuperBlockOffset + 8, 0); }},
      {"root on a bitmap block", [](Bytes& b) { Put32(b, kSuperBlockOffset + 8, 17); }},
      {"tree height 1", [](Bytes& b) { Put16(b, kSuperBlockOffset + 68, 1); }},
      {"tree height 9", [](Bytes& b) { Put16(b, kSuperBlockOffset + 68, 9); }},
      {"tree height off by one", [](Bytes& b) { Put16(b, kSuperBlockOffset + 68, 4); }},
  };
  // Shows that the unpatched image opens. Without this, a fixture that never opened would let each
  // case below pass.
  ASSERT_NE(OpenBytes(SampleBytes()), nullptr);
  for (const Case& c : cases) {
    Bytes bytes = SampleBytes();
    c.patch(bytes);
    EXPECT_EQ(OpenBytes(bytes), nullptr) << c.field;
  }
}

TEST(CutShort, OpensWhileTheRootIsInsideAndNeverDeliversWrongBytes) {
  const Bytes& full = SampleBytes();
  Result<SuperBlock> sb = ParseSuperBlock(full.data() + kSuperBlockOffset, kSuperBlockOffset);
  ASSERT_TRUE(sb.ok());
  // Held as size_t so that the products with block numbers below are computed in that width and
  // not in 32 bits.
  const size_t bs = sb->blockSize;
  std::vector<ManifestEntry> manifest = ReadManifest(FixturePath("sample.manifest"));

  // Past the root's block: it opens; what lies beyond fails as damaged.
  Bytes cut(full.begin(), full.begin() + static_cast<ptrdiff_t>((sb->rootBlock + 1) * bs));
  FileSystemPtr fs = OpenBytes(cut);
  ASSERT_NE(fs, nullptr);
  size_t good = 0, failed = 0;
  for (const ManifestEntry& e : manifest) {
    if (e.type != 'f') continue;
    // Gives either the hash of what was read or a short failure text. A file with wrong bytes
    // yields some other hash, which matches neither the manifest nor the two texts accepted below,
    // and so fails the test.
    std::string got = HashByFileRead(*fs, e.path, 62914560);
    if (got == e.sha256) {
      ++good;
    } else {
      EXPECT_TRUE(got == "read failed" || got == "open failed") << e.path << ": " << got;
      // Extraction has to fail for the same file, so a lost block cannot pass unnoticed by one of
      // the two ways of reading.
      EXPECT_EQ(HashByExtract(*fs, e.path, e.size), "extract failed") << e.path;
      ++failed;
    }
  }
  // Both counts must be above zero, or the loop would have shown just one side of the cut.
  EXPECT_GT(good, 0u);
  EXPECT_GT(failed, 0u) << "the cut should lose some file";

  // Without the root's block it does not open (OutOfRange), yet detection
  // reports it: its super block is sound, the place only ends too soon.
  Bytes noRoot(full.begin(), full.begin() + static_cast<ptrdiff_t>(sb->rootBlock * bs));
  EXPECT_EQ(OpenBytes(noRoot), nullptr);
  Result<std::unique_ptr<Volume>> volume =
      Volume::Open(MakeBorrowedMemorySource(noRoot.data(), noRoot.size()), VolumeOptions::FromEnvironment());
  ASSERT_FALSE(volume);
  EXPECT_EQ(volume.error(), Error::OutOfRange);
  TempDir dir;
  const std::string place = dir / "cut.img";
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // detection reads the file.
  std::ofstream(place, std::ios::binary).write(reinterpret_cast<const char*>(noRoot.data()), static_cast<std::streamsize>(noRoot.size()));
  std::vector<std::string> found;
  {
    // The inner block limits the changed variable to the detection call. The partition is then
    // opened by its name alone.
    ScopedEnv disks("PELIDOR_DISKS", place.c_str());
    DetectPartitions([&](const std::string& name) { found.push_back(name); });
  }
  EXPECT_EQ(found, std::vector<std::string>{place});
  Result<SourcePtr> named = OpenPartitionByName(place);
  ASSERT_TRUE(named);
  Result<std::unique_ptr<Volume>> opened = Volume::Open(*named, VolumeOptions::FromEnvironment());
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), Error::OutOfRange);
  // Nor without the super block.
  Bytes noSuper(full.begin(), full.begin() + static_cast<ptrdiff_t>(kSuperBlockOffset + 100));
  // The cut leaves the first 100 bytes of the super block, including the fields patched in the
  // test above (the last ends at byte 69), and the image must still be refused.
  EXPECT_EQ(OpenBytes(noSuper), nullptr);
}

// Where the parts of the sample image lie, by the fixture locators.
const FixtureImage& Sample() { return Fixture("sample"); }
// These locators return byte positions within the whole image, so a patch adds a field's offset to
// them directly. In an item head the patches below use +4 for the object id, +16 for the entry
// count, +18 for the body length and +20 for the body's location.
fuzz::MapItem StatItem(const char* path) { return Sample().Item(path, fuzz::kStat); }
fuzz::MapItem DirItem(const char* path) { return Sample().Item(path, fuzz::kDirectory); }
fuzz::MapItem IndirectItem(const char* path) { return Sample().Item(path, fuzz::kIndirect); }
// Turns the leaf's block number into the byte position where that block starts.
size_t LeafOf(const char* path) { return static_cast<size_t>(Sample().Block(Sample().LeafOf(path))); }
// The head of entry `name` of directory `dir`.
size_t EntryHead(const char* dir, const char* name) { return static_cast<size_t>(Sample().Entry(dir, name).headAt); }

// `patch` changes a copy of the sample before it is opened, and `check` then runs on the opened
// file system. `structure` also becomes the test's name, so two entries must not differ in
// punctuation alone.
struct Damage {
  const char* structure;
  std::function<void(Bytes&)> patch;
  std::function<void(FileSystem&)> check;  // what must fail (or still work)
};

bool Opens(FileSystem& fs, const char* path) {
  uint32_t h = fs.FileOpen(path);
  if (h == kInvalidHandle) return false;
  fs.FileClose(h);
  return true;
}

const Damage kDamage[] = {
    {"a leaf's item count beyond its block",
     [](Bytes& b) { Put16(b, LeafOf("/etc/passwd") + 2, 0xFFFF); },
     [](FileSystem& fs) {
       EXPECT_FALSE(Opens(fs, "/etc/passwd"));
       // Shows that the damage stays local: a bad leaf must not take down lookups that end in
       // another one.
       EXPECT_TRUE(Opens(fs, "/usr/include/stdio.h"));  // in another leaf
     }},
    {"an item body past the end of its leaf",
     [](Bytes& b) { Put16(b, StatItem("/etc/passwd").headAt + 20, 4090); },
     [](FileSystem& fs) { EXPECT_FALSE(Opens(fs, "/etc/passwd")); }},
    {"an item body of length 0",
     [](Bytes& b) { Put16(b, StatItem("/etc/passwd").headAt + 18, 0); },
     [](FileSystem& fs) { EXPECT_FALSE(Opens(fs, "/etc/passwd")); }},
    {"items out of key order",
     [](Bytes& b) {
       Put32(b, StatItem("/etc/passwd").headAt + 4, 1);  // object id below the one before it
     },
     [](FileSystem& fs) { EXPECT_FALSE(Opens(fs, "/etc/passwd")); }},
    {"stat data of the wrong length",
     [](Bytes& b) { Put16(b, StatItem("/etc/group").headAt + 18, 40); },
     [](FileSystem& fs) {
       // 40 bytes fits neither form of stat data, which takes 32 bytes in format 3.5 and 44 in
       // 3.6.
       EXPECT_FALSE(Opens(fs, "/etc/group"));
       // The entry stays listed, marked unreadable (mode 0, its key from
       // the entry); its neighbours stay as they were.
       std::vector<std::string> names = ListNames(fs, "/etc");
       EXPECT_EQ(std::count(names.begin(), names.end(), "group"), 1);
       EXPECT_EQ(std::count(names.begin(), names.end(), "fstab"), 1);
       uint32_t dir = fs.DirOpen("/etc");
       DirEntry entry;
       bool seen = false;
       while (fs.DirNext(dir, &entry) != 0) {
         if (std::string(entry.name) != "group") {
           EXPECT_NE(entry.mode, 0) << entry.name;
           continue;
         }
         seen = true;
         EXPECT_EQ(entry.mode, 0);
         EXPECT_EQ(entry.size, 0u);
         EXPECT_EQ(entry.nlink, 0u);
         // With the stat data unreadable, the directory entry is the remaining source for the
         // object's key, so both halves must still come through.
         EXPECT_EQ(entry.dirId, Sample().Key("/etc/group").first);
         EXPECT_EQ(entry.objectId, Sample().Key("/etc/group").second);
       }
       // Looks at `entry` after the DirNext call that returned 0, which is why it is declared
       // outside the loop. That 0 alone does not tell a finished listing from one that broke off;
       // `reserved` is expected to be 0 for a finished one.
       EXPECT_EQ(entry.reserved, 0) << "the listing itself is complete";
       fs.DirClose(dir);
       EXPECT_TRUE(seen);
     }},
    {"a directory entry's name outside its item",
     [](Bytes& b) { Put16(b, EntryHead("/etc", "fstab") + 12, 0xFFF0); },
     [](FileSystem& fs) {
       // The name's location was set to 0xFFF0, or 65520, which is past the end of even an
       // 8192-byte block.
       EXPECT_FALSE(Opens(fs, "/etc/fstab"));
       EXPECT_TRUE(Opens(fs, "/usr/include/stdio.h"));
     }},
    {"a directory item with more entries than bytes",
     [](Bytes& b) { Put16(b, DirItem("/etc").headAt + 16, 200); },
     [](FileSystem& fs) { EXPECT_FALSE(Opens(fs, "/etc/fstab")); }},
    {"directory entries out of offset order",
     [](Bytes& b) {
       const fuzz::MapItem at = DirItem("/etc");
       // Entry heads are 16 bytes each and stand at the start of the body, so the last of six
       // begins at byte 80. Its offset drops to 3, below that of the entry before it.
       Put32(b, at.bodyAt + 16 * (at.count - 1), 3);  // the last entry's offset just above ".."
     },
     [](FileSystem& fs) {
       // The listing ends where the order breaks (six entries when sound).
       EXPECT_LT(ListNames(fs, "/etc").size(), 6u);
     }},
    {"an entry that names the root (a loop up)",
     [](Bytes& b) {
       const size_t head = EntryHead("/usr", "include");
       Put32(b, head + 4, 1);
       Put32(b, head + 8, 2);
     },
     [](FileSystem& fs) {
       // Refusing to open the directory is what breaks the loop: WalkAll gets an invalid handle
       // and turns back, instead of going through the root again and again.
       EXPECT_EQ(fs.DirOpen("/usr/include"), kInvalidHandle);
       EXPECT_FALSE(Opens(fs, "/usr/include/stdio.h"));
     }},
    {"an entry that names a directory elsewhere (sideways)",
     [](Bytes& b) {
       // The target is a sound directory, so nothing is wrong with the object itself; what gives
       // it away is that it is reached through a parent that is not its own.
       const auto [dirId, objectId] = Sample().Key("/etc");
       const size_t head = EntryHead("/usr", "include");
       Put32(b, head + 4, dirId);
       Put32(b, head + 8, objectId);
     },
     [](FileSystem& fs) {
       EXPECT_EQ(fs.DirOpen("/usr/include"), kInvalidHandle);
       // This path would resolve if the redirected entry were followed, since fstab does exist in
       // /etc.
       EXPECT_FALSE(Opens(fs, "/usr/include/fstab"));
       EXPECT_TRUE(Opens(fs, "/etc/fstab"));
     }},
    {"an entry whose object has no stat data",
     [](Bytes& b) {
       const size_t head = EntryHead("/etc", "hostname");
       Put32(b, head + 4, 999);
       Put32(b, head + 8, 999);
     },
     [](FileSystem& fs) {
       // Listed as a kernel lists it, unreadable: mode 0, the entry's key.
       std::vector<std::string> names = ListNames(fs, "/etc");
       EXPECT_EQ(std::count(names.begin(), names.end(), "hostname"), 1);
       EXPECT_EQ(names.size(), 6u);  // ".", "..", fstab, group, hostname, passwd
       uint32_t dir = fs.DirOpen("/etc");
       DirEntry entry;
       bool seen = false;
       while (fs.DirNext(dir, &entry) != 0) {
         if (std::string(entry.name) != "hostname") continue;
         seen = true;
         EXPECT_EQ(entry.mode, 0);
         EXPECT_EQ(entry.dirId, 999u);
         EXPECT_EQ(entry.objectId, 999u);
       }
       EXPECT_EQ(entry.reserved, 0) << "every name was listed";
       fs.DirClose(dir);
       EXPECT_TRUE(seen);
       EXPECT_FALSE(Opens(fs, "/etc/hostname"));
     }},
    {"an indirect pointer outside the partition",
     [](Bytes& b) { Put32(b, IndirectItem("/usr/include/stdio.h").bodyAt + 4 * 3, 0xFFFFFFF0u); },
     [](FileSystem& fs) {
       // The patch hits pointer 3, the fourth, 12 bytes into the item. With 4096-byte blocks that
       // pointer covers file bytes 12288 to 16383, so a read of the whole file must run into it.
       EXPECT_EQ(HashByFileRead(fs, "/usr/include/stdio.h", 62914560), "read failed");
       EXPECT_EQ(HashByExtract(fs, "/usr/include/stdio.h", 30762), "extract failed");
       // The blocks before the bad pointer still read.
       EXPECT_EQ(HashByFileRead(fs, "/usr/include/stdio.h", 4096), "read failed");
     }},
    {"an indirect item whose length is not a multiple of 4",
     [](Bytes& b) { Put16(b, IndirectItem("/usr/include/stdio.h").headAt + 18, 30); },
     [](FileSystem& fs) { EXPECT_EQ(HashByFileRead(fs, "/usr/include/stdio.h", 65536), "read failed"); }},
    {"a child pointer repeated in the root",
     [](Bytes& b) {
       const uint32_t root = Sample().map.rootBlock;
       // An internal node with n keys has n + 1 child pointers, so the key count is itself the
       // index of the last child: with 2 keys the children are 0, 1 and 2.
       const size_t last = Sample().Root().count;
       // The last child is the first again.
       Put32(b, Sample().ChildPointer(root, last), Le32(b.data() + Sample().ChildPointer(root, 0)));
     },
     [](FileSystem& fs) {
       // fstab's tail is in the last leaf, now unreachable; a walk into the
       // repeated leaf must not run in circles.
       EXPECT_EQ(HashByFileRead(fs, "/etc/fstab", 4096), "read failed");
       EXPECT_TRUE(Opens(fs, "/usr/include/stdio.h"));
     }},
};

class DamageTest : public ::testing::TestWithParam<Damage> {};

// gtest finds this by argument-dependent lookup. Without it, a failure would print the struct as
// raw bytes.
void PrintTo(const Damage& d, std::ostream* os) { *os << d.structure; }

TEST_P(DamageTest, FailsWhereDamagedAndWalksToTheEnd) {
  Bytes bytes = SampleBytes();
  GetParam().patch(bytes);
  // Catches a patch that happens to write the values already there, which would leave the case
  // testing a sound image.
  ASSERT_NE(bytes, SampleBytes());
  FileSystemPtr fs = OpenBytes(bytes);
  ASSERT_NE(fs, nullptr) << "the root stays readable in every case";
  GetParam().check(*fs);
  // Runs after the specific check, on the same damaged image. The walk must end, and the bound
  // also catches one that ends only after visiting the same directories many times.
  EXPECT_LT(WalkAll(*fs, ""), 100u);
}

INSTANTIATE_TEST_SUITE_P(Sample, DamageTest, ::testing::ValuesIn(kDamage), [](const auto& info) {
  std::string name;
  // gtest accepts only letters, digits and underscores in a test name, so "an item body of length
  // 0" becomes an_item_body_of_length_0.
  for (const char* p = info.param.structure; *p != 0; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return name;
});

}  // namespace
}  // namespace pelidor::test
