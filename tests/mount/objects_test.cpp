// What the mount shows besides file bytes: devices, hard links, the hidden
// private directory, inode numbers across mounts, and a disk that no call
// can change.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/time.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <functional>
#include <map>

#include "fixtures.h"
#include "manifest.h"
#include "mounted.h"
#include "sha256.h"
#include "walk.h"

namespace pelidor::test {
namespace {

// Tests mount a fixture image through Mounted, make ordinary system calls on paths below the mount
// point and compare the answers with fixed values or with the fixture's manifest. MountFixture
// names the image both as the disk list and as the partition, so the daemon is given just that one
// disk. When the start fails it records a failure without ending the test and returns null, so
// callers must assert the pointer before using it. The returned object owns the mount, which goes
// down when the pointer leaves scope. The test of refused changes works on a copy and unmounts
// explicitly, because it compares the image once the daemon has ended.
std::unique_ptr<Mounted> MountFixture(const std::string& image) {
  std::string error;
  auto mounted = Mounted::Start(FixturePath(image), FixturePath(image), error);
  EXPECT_TRUE(mounted) << error;
  return mounted;
}

class MountObjects : public ::testing::TestWithParam<const char*> {};

// The 3.6 and 3.5 stat data both carry device numbers and link counts.
TEST_P(MountObjects, SpecialFilesAndHardLinks) {
  PELIDOR_REQUIRE_FUSE();
  auto mounted = MountFixture(GetParam());
  ASSERT_TRUE(mounted);
  struct Device {
    const char* path;
    mode_t type;
    // The system header defines major and minor as function-like macros; these names survive as
    // members because no opening parenthesis follows them, here or at d.major below.
    unsigned major, minor;
  };
  // Both pairs fit the 16-bit encoding, major times 256 plus minor: 1 and 3 are stored as 259, 8
  // and 1 as 2049.
  for (const Device& d : {Device{"/special/chardev", S_IFCHR, 1, 3}, Device{"/special/blockdev", S_IFBLK, 8, 1}}) {
    struct stat st {};
    ASSERT_EQ(lstat((*mounted / d.path).c_str(), &st), 0) << d.path;
    EXPECT_EQ(st.st_mode & S_IFMT, d.type) << d.path;
    EXPECT_EQ(major(st.st_rdev), d.major) << d.path;
    EXPECT_EQ(minor(st.st_rdev), d.minor) << d.path;
  }
  struct stat a {}, b {};
  ASSERT_EQ(lstat((*mounted / "/special/hardlink-a").c_str(), &a), 0);
  ASSERT_EQ(lstat((*mounted / "/special/hardlink-b").c_str(), &b), 0);
  // Equal inode numbers mean one file here because both names lie on the same mount; programs that
  // copy trees rely on this to keep the link.
  EXPECT_EQ(a.st_ino, b.st_ino);
  EXPECT_EQ(a.st_nlink, 2u);

  // Hidden from the listing (the walk checks that) and from lookups, as on Linux.
  struct stat priv {};
  EXPECT_EQ(lstat((*mounted / "/.reiserfs_priv").c_str(), &priv), -1);
  EXPECT_EQ(errno, ENOENT);
}

// "shapes-3.6.img" -> "shapes36"
std::string Label(const ::testing::TestParamInfo<const char*>& info) {
  const std::string image = info.param;
  std::string label;
  // Drops the four characters of ".img". A shorter name would make the subtraction wrap around,
  // and substr would then keep the whole name.
  for (char c : image.substr(0, image.size() - 4)) {
    // GoogleTest accepts no dashes or dots in a test name. The cast matters because isalnum is
    // undefined for negative char values.
    if (std::isalnum(static_cast<unsigned char>(c))) label += c;
  }
  return label;
}

INSTANTIATE_TEST_SUITE_P(Formats, MountObjects, ::testing::Values("shapes-3.6.img", "shapes-3.5.img"), Label);

TEST(MountInodes, SameNumbersOnEveryMount) {
  PELIDOR_REQUIRE_FUSE();
  const auto manifest = ReadManifest(FixturePath("sample.manifest"));
  std::map<std::string, ino_t> first;
  // The mount is destroyed at the end of each round, so the second round asks a new daemon that
  // remembers nothing of the first.
  for (int round = 0; round < 2; ++round) {
    auto mounted = MountFixture("sample.img");
    ASSERT_TRUE(mounted);
    for (const ManifestEntry& e : manifest) {
      if (e.Name() == "." || e.Name() == "..") continue;
      struct stat st {};
      ASSERT_EQ(lstat((*mounted / e.path).c_str(), &st), 0) << e.path;
      if (round == 0) {
        first[e.path] = st.st_ino;
      } else {
        EXPECT_EQ(st.st_ino, first[e.path]) << e.path;
      }
    }
  }
}

// After the first read the mount reads ahead 1 MiB at a time (as root,
// which may set it), not the kernel's 128 KiB for FUSE.
TEST(MountReadAhead, RaisedOnceReading) {
  PELIDOR_REQUIRE_FUSE();
  auto mounted = MountFixture("sample.img");
  ASSERT_TRUE(mounted);
  // The read has to come before the setting is looked up, since it is what triggers the raise.
  ASSERT_FALSE(HashFile(*mounted / "/etc/fstab").empty());
  struct stat st {};
  ASSERT_EQ(stat(mounted->root().c_str(), &st), 0);
  // The kernel names this directory after the mount's device number: a st_dev of 0:52 gives
  // /sys/class/bdi/0:52/read_ahead_kb.
  const std::string setting = "/sys/class/bdi/" + std::to_string(major(st.st_dev)) + ":" +
                              std::to_string(minor(st.st_dev)) + "/read_ahead_kb";
  if (geteuid() == 0) {
    EXPECT_EQ(ReadWholeFile(setting), "1024\n");
  }
}

// Every call that would change something, each with EROFS, and the image's
// bytes the same afterwards.
TEST(MountReadOnly, EveryChangeIsRefused) {
  PELIDOR_REQUIRE_FUSE();
  // A private copy keeps the shared fixture intact should a change get through.
  TempDir copy;
  const std::string image = copy / "sample.img";
  {
    const std::string bytes = ReadWholeFile(FixturePath("sample.img"));
    ASSERT_FALSE(bytes.empty());
    FILE* out = fopen(image.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(fwrite(bytes.data(), 1, bytes.size(), out), bytes.size());
    fclose(out);
  }
  const std::string original = ReadWholeFile(image);
  const std::string before = Sha256Hex(original.data(), original.size());
  std::string error;
  auto mounted = Mounted::Start(image, image, error);
  ASSERT_TRUE(mounted) << error;
  const std::string file = *mounted / "/etc/fstab", dir = *mounted / "/var/log", root = mounted->root();

  struct Change {
    const char* what;
    std::function<int()> call;
  };
  const timespec times[2] = {{0, 0}, {0, 0}};
  // The lambdas capture the paths and times by reference and run later in the loop, so those
  // locals must outlive the table. Since each call is expected to fail, later entries still find
  // the file that unlink and rename name.
  const Change changes[] = {
      {"open for writing", [&] { return open(file.c_str(), O_WRONLY); }},
      {"open for reading and writing", [&] { return open(file.c_str(), O_RDWR); }},
      {"open with truncation", [&] { return open(file.c_str(), O_RDONLY | O_TRUNC); }},
      {"create", [&] { return open((root + "/new").c_str(), O_WRONLY | O_CREAT, 0644); }},
      {"mkdir", [&] { return mkdir((root + "/newdir").c_str(), 0755); }},
      {"rmdir", [&] { return rmdir(dir.c_str()); }},
      {"unlink", [&] { return unlink(file.c_str()); }},
      {"rename", [&] { return rename(file.c_str(), (root + "/etc/fstab2").c_str()); }},
      {"link", [&] { return link(file.c_str(), (root + "/etc/fstab2").c_str()); }},
      {"symlink", [&] { return symlink("fstab", (root + "/etc/fstab2").c_str()); }},
      {"mkfifo", [&] { return mkfifo((root + "/fifo").c_str(), 0644); }},
      {"chmod", [&] { return chmod(file.c_str(), 0600); }},
      {"chown", [&] { return chown(file.c_str(), 1, 1); }},
      {"truncate", [&] { return truncate(file.c_str(), 0); }},
      {"utimens", [&] { return utimensat(AT_FDCWD, file.c_str(), times, 0); }},
      {"setxattr", [&] { return setxattr(file.c_str(), "user.x", "1", 1, 0); }},
      {"removexattr", [&] { return removexattr(file.c_str(), "user.x"); }},
  };
  for (const Change& change : changes) {
    // Cleared so that a call which wrongly succeeds cannot pass the errno check with the EROFS of
    // the call before it.
    errno = 0;
    const int result = change.call();
    EXPECT_EQ(result, -1) << change.what;
    EXPECT_EQ(errno, EROFS) << change.what << ": " << strerror(errno);
    if (result >= 0 && std::string(change.what).rfind("open", 0) == 0) close(result);
  }
  struct statvfs fs {};
  ASSERT_EQ(statvfs(root.c_str(), &fs), 0);
  EXPECT_NE(fs.f_flag & ST_RDONLY, 0u);
  EXPECT_EQ(fs.f_bsize, 4096u);

  // Unmounting first waits for the daemon's end, so the hash below also covers anything it might
  // have written while shutting down.
  EXPECT_EQ(mounted->Unmount(), 0) << mounted->DaemonErrors();
  const std::string after = ReadWholeFile(image);
  EXPECT_EQ(Sha256Hex(after.data(), after.size()), before);
}

}  // namespace
}  // namespace pelidor::test
