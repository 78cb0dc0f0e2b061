// The mount over damage: a name whose object cannot be read stays listed,
// with unknown type, and answers EIO, as a kernel file system does for a
// damaged inode; the journal replay is reported in one line.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <set>

#include "fixtures.h"
#include "mounted.h"
#include "tools/image_map.h"

namespace pelidor::test {
namespace {

std::string Write(const TempDir& dir, const std::string& bytes) {
  const std::string path = dir / "damaged.img";
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return path;
}

// sample.img with /etc/hostname's stat-data item 4 bytes too short.
std::string DamagedSample(const TempDir& dir) {
  std::string bytes = ReadWholeFile(FixturePath("sample.img"));
  std::optional<fuzz::ImageMap> map =
      fuzz::ImageMap::Load(MakeBorrowedMemorySource(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  if (!map) throw std::runtime_error("sample.img does not map");
  const auto key = map->Resolve("/etc/hostname");
  if (!key) throw std::runtime_error("no /etc/hostname");
  const std::vector<fuzz::MapItem> stat = map->ItemsOf(key->first, key->second, fuzz::kStat);
  if (stat.size() != 1 || stat[0].length != 44) throw std::runtime_error("hostname's stat data is not 44 bytes");
  bytes[stat[0].headAt + 18] = 40;
  return Write(dir, bytes);
}

TEST(MountDamage, UnreadableNameListedWithUnknownTypeAndEio) {
  PELIDOR_REQUIRE_FUSE();
  TempDir dir;
  const std::string image = DamagedSample(dir);
  std::string error;
  auto mounted = Mounted::Start(image, image, error);
  ASSERT_TRUE(mounted) << error;
  DIR* etc = opendir((*mounted / "/etc").c_str());
  ASSERT_NE(etc, nullptr);
  std::map<std::string, unsigned char> types;
  errno = 0;
  while (dirent* d = readdir(etc)) types[d->d_name] = d->d_type;
  EXPECT_EQ(errno, 0) << "the listing itself is whole";
  closedir(etc);
  ASSERT_EQ(types.count("hostname"), 1u) << "a damaged object must not vanish from its directory";
  EXPECT_EQ(types["hostname"], DT_UNKNOWN);
  EXPECT_EQ(types["fstab"], DT_REG);
  struct stat st {};
  EXPECT_EQ(lstat((*mounted / "/etc/hostname").c_str(), &st), -1);
  EXPECT_EQ(errno, EIO);
  EXPECT_EQ(lstat((*mounted / "/etc/fstab").c_str(), &st), 0);
}

// A name whose object has no stat data at all is listed too, as a kernel
// lists it, and its stat fails.
TEST(MountDamage, DanglingNameListedAndEio) {
  PELIDOR_REQUIRE_FUSE();
  TempDir dir;
  std::string bytes = ReadWholeFile(FixturePath("sample.img"));
  std::optional<fuzz::ImageMap> map =
      fuzz::ImageMap::Load(MakeBorrowedMemorySource(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  ASSERT_TRUE(map);
  const auto etc = map->Resolve("/etc");
  ASSERT_TRUE(etc);
  for (const fuzz::MapEntry& e : map->EntriesOf(etc->first, etc->second))
    if (e.name == "passwd")
      for (size_t i = 0; i < 4; ++i) bytes[e.headAt + 8 + i] = static_cast<char>(0x7FFFFFF0u >> (8 * i));  // object id
  const std::string image = Write(dir, bytes);
  std::string error;
  auto mounted = Mounted::Start(image, image, error);
  ASSERT_TRUE(mounted) << error;
  DIR* d = opendir((*mounted / "/etc").c_str());
  ASSERT_NE(d, nullptr);
  std::map<std::string, unsigned char> types;
  errno = 0;
  while (dirent* entry = readdir(d)) types[entry->d_name] = entry->d_type;
  EXPECT_EQ(errno, 0);
  closedir(d);
  ASSERT_EQ(types.count("passwd"), 1u);
  EXPECT_EQ(types["passwd"], DT_UNKNOWN);
  struct stat st {};
  EXPECT_EQ(lstat((*mounted / "/etc/passwd").c_str(), &st), -1);
  EXPECT_EQ(errno, EIO);
}

// Points `entry` at object `target`.
void Retarget(std::string& bytes, const fuzz::MapEntry& entry, std::pair<uint32_t, uint32_t> target) {
  for (size_t i = 0; i < 4; ++i) {
    bytes[entry.headAt + 4 + i] = static_cast<char>(target.first >> (8 * i));   // dir id
    bytes[entry.headAt + 8 + i] = static_cast<char>(target.second >> (8 * i));  // object id
  }
}

// The names, and whether they are directories, a walk with readdir and
// lstat reaches under `dir`; stops past `budget` entries.
void WalkBounded(const std::string& dir, const std::string& path, size_t budget, std::vector<std::string>& seen) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return;
  std::vector<std::string> subdirectories;
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == ".." || seen.size() > budget) continue;
    struct stat st {};
    const bool entered = lstat((dir + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    seen.push_back(path + name + (entered ? "/" : ""));
    if (entered) subdirectories.push_back(name);
  }
  closedir(d);
  for (const std::string& name : subdirectories) WalkBounded(dir + "/" + name, path + name + "/", budget, seen);
}

// A directory that names one subdirectory twice: the first name keeps it,
// the second is listed with unknown type and answers EIO, so a walk reads
// the subtree once; where every level does it, the walk stays bounded
// instead of doubling at each level.
TEST(MountDamage, DirectoryNamedTwiceIsEnteredByItsFirstNameOnly) {
  PELIDOR_REQUIRE_FUSE();
  TempDir dir;
  {
    // "/" lists var before usr; var now names /usr too.
    std::string bytes = ReadWholeFile(FixturePath("sample.img"));
    std::optional<fuzz::ImageMap> map =
        fuzz::ImageMap::Load(MakeBorrowedMemorySource(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    ASSERT_TRUE(map);
    const auto usr = map->Resolve("/usr");
    ASSERT_TRUE(usr);
    for (const fuzz::MapEntry& e : map->EntriesOf(1, 2))
      if (e.name == "var") Retarget(bytes, e, *usr);
    const std::string image = Write(dir, bytes);
    std::string error;
    auto mounted = Mounted::Start(image, image, error);
    ASSERT_TRUE(mounted) << error;
    DIR* root = opendir((*mounted / "/").c_str());
    ASSERT_NE(root, nullptr);
    std::vector<std::pair<std::string, unsigned char>> types;
    while (dirent* d = readdir(root)) types.emplace_back(d->d_name, d->d_type);
    closedir(root);
    const std::vector<std::pair<std::string, unsigned char>> want = {
        {".", DT_DIR}, {"..", DT_DIR}, {"etc", DT_DIR}, {"var", DT_DIR}, {"usr", DT_UNKNOWN}, {"home", DT_DIR}};
    EXPECT_EQ(types, want);
    struct stat st {};
    EXPECT_EQ(lstat((*mounted / "/usr").c_str(), &st), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(ReadWholeFile(*mounted / "/var/include/stdio.h").size(), 30762u);
  }
  {
    // Every level of /deep names its child twice: "." is renamed to the
    // child's name and pointed at it.
    std::string bytes = ReadWholeFile(FixturePath("shapes-3.6.img"));
    std::optional<fuzz::ImageMap> map =
        fuzz::ImageMap::Load(MakeBorrowedMemorySource(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    ASSERT_TRUE(map);
    std::string path = "/deep";
    for (int level = 1; level <= 40; ++level) {
      const std::string child = (level + 1 < 10 ? "level0" : "level") + std::to_string(level + 1);
      const auto here = map->Resolve(path + "/" + (level < 10 ? "level0" : "level") + std::to_string(level));
      path += (level < 10 ? "/level0" : "/level") + std::to_string(level);
      const auto next = map->Resolve(path + "/" + child);
      ASSERT_TRUE(here && next) << path;
      bool renamed = false;
      for (const fuzz::MapItem& item : map->ItemsOf(here->first, here->second, fuzz::kDirectory))
        for (const fuzz::MapEntry& e : map->Entries(item))
          if (e.name == ".") {
            std::copy(child.begin(), child.end(), bytes.begin() + static_cast<ptrdiff_t>(item.bodyAt + e.location));
            Retarget(bytes, e, *next);
            renamed = true;
          }
      ASSERT_TRUE(renamed) << path;
    }
    const std::string image = Write(dir, bytes);
    std::string error;
    auto mounted = Mounted::Start(image, image, error);
    ASSERT_TRUE(mounted) << error;
    std::vector<std::string> seen;
    WalkBounded(*mounted / "/deep", "", 1000, seen);
    EXPECT_LE(seen.size(), 200u) << "the walk doubles at every level";
    // Each level shows its child twice (the second under its stored name),
    // entered once.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "level01/level02/"), 1);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "level01/level02~2"), 1);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "level01/level02/level03~2"), 1);
  }
}

// A zeroed leaf in the middle of a large directory: readdir delivers every
// entry after it too, and only then fails with EIO.
TEST(MountDamage, ListingGoesOnPastALostLeafAndEndsWithEio) {
  PELIDOR_REQUIRE_FUSE();
  TempDir dir;
  std::string bytes = ReadWholeFile(FixturePath("tea-3.6.img"));
  std::optional<fuzz::ImageMap> map =
      fuzz::ImageMap::Load(MakeBorrowedMemorySource(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  ASSERT_TRUE(map);
  const auto key = map->Resolve("/dir2000");
  ASSERT_TRUE(key);
  const std::vector<fuzz::MapItem> items = map->ItemsOf(key->first, key->second, fuzz::kDirectory);
  std::vector<uint32_t> leaves;
  for (const fuzz::MapItem& item : items)
    if (leaves.empty() || leaves.back() != item.leaf) leaves.push_back(item.leaf);
  ASSERT_GE(leaves.size(), 3u);
  const uint32_t lost = leaves[leaves.size() / 2];
  std::set<std::string> want;
  for (const fuzz::MapItem& item : items)
    if (item.leaf != lost)
      for (const fuzz::MapEntry& e : map->Entries(item)) want.insert(e.name);
  std::fill_n(bytes.begin() + static_cast<ptrdiff_t>(map->BlockAt(lost)), map->blockSize, '\0');
  const std::string image = Write(dir, bytes);
  std::string error;
  auto mounted = Mounted::Start(image, image, error);
  ASSERT_TRUE(mounted) << error;
  DIR* d = opendir((*mounted / "/dir2000").c_str());
  ASSERT_NE(d, nullptr);
  std::set<std::string> names;
  errno = 0;
  while (dirent* entry = readdir(d)) names.insert(entry->d_name);
  EXPECT_EQ(errno, EIO) << "the listing passes as complete";
  closedir(d);
  EXPECT_EQ(names, want);
  EXPECT_LT(names.size(), 2002u);
}

// A free count above the block count: df shows nothing negative.
TEST(MountDamage, FreeCountClamped) {
  PELIDOR_REQUIRE_FUSE();
  TempDir dir;
  std::string bytes = ReadWholeFile(FixturePath("sample.img"));
  for (size_t i = 0; i < 4; ++i) bytes[65536 + 4 + i] = static_cast<char>(0xF0 | i);  // free blocks
  const std::string image = Write(dir, bytes);
  std::string error;
  auto mounted = Mounted::Start(image, image, error);
  ASSERT_TRUE(mounted) << error;
  struct statvfs st {};
  ASSERT_EQ(statvfs(mounted->root().c_str(), &st), 0);
  EXPECT_GT(st.f_blocks, 0u);
  EXPECT_EQ(st.f_bfree, st.f_blocks);
  EXPECT_EQ(st.f_bavail, st.f_blocks);
}

TEST(MountDamage, JournalReplayIsReportedInOneLine) {
  PELIDOR_REQUIRE_FUSE();
  const std::string image = FixturePath("journal-small.img");
  std::string error;
  auto mounted = Mounted::Start(image, image, error);
  ASSERT_TRUE(mounted) << error;
  EXPECT_EQ(mounted->DaemonErrors(), "journal: 15 transactions replayed in memory\n");
  mounted.reset();
  auto clean = Mounted::Start(FixturePath("sample.img"), FixturePath("sample.img"), error);
  ASSERT_TRUE(clean) << error;
  EXPECT_EQ(clean->DaemonErrors(), "");
}

// -o salvage serves the virtual directory of placed objects, so that rsync
// from the mount carries off what copy --salvage does. The 3.5 partition of
// disk-mbr.img (no attributes to differ in), with the leaf that holds its
// root directory zeroed: every object is placed.
TEST(MountDamage, SalvageServesLostAndFoundAsCopyWrites) {
  PELIDOR_REQUIRE_FUSE();
#if !defined(PELIDOR_TOOL_BINARY)
  GTEST_SKIP() << "the pelidor tool is not built";
#else
  if (std::system("rsync --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "rsync is not installed";
  TempDir dir;
  const std::string disk = ReadWholeFile(FixturePath("disk-mbr.img"));
  std::string bytes = disk.substr(18432 * 512, 3u << 20);  // partition 5
  std::optional<fuzz::ImageMap> map =
      fuzz::ImageMap::Load(MakeBorrowedMemorySource(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  ASSERT_TRUE(map) << "partition 5 does not map";
  const std::vector<fuzz::MapItem> rootStat = map->ItemsOf(1, 2, fuzz::kStat);
  ASSERT_EQ(rootStat.size(), 1u);
  ASSERT_NE(rootStat[0].leaf, map->rootBlock) << "the leaf must not be the whole tree";
  std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(map->BlockAt(rootStat[0].leaf)), map->blockSize, '\0');
  const std::string image = Write(dir, bytes);

  std::string error;
  auto mounted = Mounted::Start(image, image, error, {"-o", "salvage"});
  ASSERT_TRUE(mounted) << error;
  struct stat st {};
  ASSERT_EQ(lstat((*mounted / "/lost+found-salvaged").c_str(), &st), 0) << strerror(errno);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  const std::string rsync = "rsync -aHAX '" + mounted->root() + "/' '" + dir / "rsync" + "'";
  EXPECT_EQ(std::system(rsync.c_str()), 0);
  EXPECT_EQ(mounted->Unmount(), 0);

  const std::string copy = std::string("'") + PELIDOR_TOOL_BINARY + "' copy --salvage -q '" + image + "' / '" +
                           dir / "copy" + "' 2>/dev/null";
  EXPECT_EQ(std::system(copy.c_str()), 0);
  // Every object with its type, mode, owner, size, mtime and links, and the bytes.
  const auto listing = [&](const std::string& tree) {
    const std::string out = dir / "listing";
    const std::string find = "cd '" + tree + "' && find . -printf '%p %y %m %U %G %s %T@ %n\\n' | sort > '" + out + "'";
    EXPECT_EQ(std::system(find.c_str()), 0);
    return ReadWholeFile(out);
  };
  const std::string fromMount = listing(dir / "rsync");
  EXPECT_NE(fromMount.find("./lost+found-salvaged/"), std::string::npos) << fromMount;
  EXPECT_EQ(fromMount, listing(dir / "copy"));
  EXPECT_EQ(std::system(("diff -r '" + dir / "rsync" + "' '" + dir / "copy" + "'").c_str()), 0);
#endif
}

}  // namespace
}  // namespace pelidor::test

namespace pelidor::test {
namespace {

std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) names.emplace_back(e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Refused names are listed under the names pelidor copy stores them
// under, and reach their objects; no name is listed twice.
TEST(MountDamage, RefusedNamesListedAsStored) {
  PELIDOR_REQUIRE_FUSE();
  const std::string image = FixturePath("hostile.img");
  std::string error;
  auto mounted = Mounted::Start(image, image, error);
  ASSERT_TRUE(mounted) << error;
  EXPECT_EQ(Names(*mounted / "/"), (std::vector<std::string>{".", "..", "etc", "home", "var", "var~2"}));
  EXPECT_EQ(Names(*mounted / "/etc"), (std::vector<std::string>{"%2E", "%2E%2E", ".", "..", "fstab", "passwd"}));
  EXPECT_EQ(Names(*mounted / "/home/user"),
            (std::vector<std::string>{".", "..", "..%2Fx", ".profile", "bad\x1bname", "report.txt"}));
  EXPECT_EQ(ReadWholeFile(*mounted / "/etc/%2E%2E").size(), 174u);
  EXPECT_EQ(ReadWholeFile(*mounted / "/home/user/..%2Fx").size(), 3180u);
  EXPECT_EQ(ReadWholeFile(*mounted / "/var~2/include/stdio.h").size(), 30762u);
  struct stat st {};
  ASSERT_EQ(lstat((*mounted / "/var").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the first var keeps its name";
  ASSERT_EQ(lstat((*mounted / "/etc/%2E").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(lstat((*mounted / "/etc/%2E~2").c_str(), &st), -1);
}

}  // namespace
}  // namespace pelidor::test
