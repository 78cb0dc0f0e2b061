// pelidor-mount as a user runs it: --list, the one-line errors, detaching,
// and ending on a signal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <random>

#include "discovery/detect.h"
#include "fixtures.h"
#include "manifest.h"
#include "mounted.h"
#include "sha256.h"
#include "walk.h"

namespace pelidor::test {
namespace {

// Runs the mount program as a process of its own and judges it by its exit status, its output and
// what is left mounted. Runs that should end by themselves go through RunMountProgram, which gives
// back the finished result; tests that need a live mount mostly use Mounted::Start and end it with
// Unmount or Stop. Damaged images are edited in memory from a fixture and written to a TempDir
// with WriteFile, so the fixtures stay as they are. Tests that need a working mount begin with
// PELIDOR_REQUIRE_FUSE; the table of mistakes runs without it.
void WriteFile(const std::string& path, const std::string& bytes) {
  // The stream is a temporary, so it is flushed and closed by the end of this statement, before
  // the program is started on the file.
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Counts newlines, not lines of text: a message without its final newline counts as 0, so a result
// of 1 also proves the line was ended.
size_t LineCount(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

TEST(MountProgram, ListPrintsWhatDetectionFinds) {
  const std::string sample = FixturePath("sample.img"), shapes = FixturePath("shapes-3.5.img");
  const std::string disks = sample + ":" + FixturePath("sample.manifest") + ":" + shapes + ":" + FixturePath("disk-mbr.img");
  const RunResult run = RunMountProgram({"--list"}, {{"PELIDOR_DISKS", disks}});
  EXPECT_EQ(run.status, 0) << run.err;
  // Bare partitions by their paths, in list order; what is not ReiserFS is passed over.
  EXPECT_EQ(run.out.rfind(sample + "\n" + shapes + "\n", 0), 0u) << run.out;
  // Detection runs in this process below, so it needs the same list the child was given; the two
  // outputs can then be compared whole, order included.
  setenv("PELIDOR_DISKS", disks.c_str(), 1);
  std::string detected;
  DetectPartitions([&](const std::string& name) { detected += name + "\n"; });
  EXPECT_EQ(run.out, detected);
}

// Each mistake: the exit status and one line on standard error that names it.
TEST(MountProgram, MistakesGetOneClearLine) {
  TempDir dir;
  const std::string sample = FixturePath("sample.img"), mountPoint = dir / "mnt", plainFile = dir / "file";
  ASSERT_EQ(mkdir(mountPoint.c_str(), 0755), 0);
  WriteFile(plainFile, "not a directory");

  std::string noise(1 << 20, '\0');
  // A fixed seed gives the same noise on every run, so a failure can be repeated.
  std::mt19937 random(7);
  for (char& c : noise) c = static_cast<char>(random());
  WriteFile(dir / "noise.img", noise);

  // A sound super block over a root block that is all zeros.
  std::string broken = ReadWholeFile(sample);
  // The root block's number is read from bytes 65544 to 65547, which must exist before the pointer
  // below is used.
  ASSERT_GT(broken.size(), 65536u + 12);
  const auto* root = reinterpret_cast<const uint8_t*>(broken.data() + 65536 + 8);
  // Little-endian: bytes 13 02 00 00 (hex) give 0x213, block 531. The last byte is widened before
  // its shift, because a value of 0x80 or more shifted by 24 does not fit an int.
  const uint64_t rootBlock = root[0] | root[1] << 8 | root[2] << 16 | static_cast<uint64_t>(root[3]) << 24;
  // The whole root block must lie inside the image, or the fill below would write past the end of
  // the string.
  ASSERT_LE((rootBlock + 1) * 4096, broken.size());
  std::fill_n(broken.begin() + static_cast<ptrdiff_t>(rootBlock * 4096), 4096, '\0');
  WriteFile(dir / "broken-root.img", broken);
  // Cut short before its root block.
  const std::string whole = ReadWholeFile(sample);
  // Each char goes through uint8_t first: where char is signed, a byte such as 0xC0 would turn
  // negative and set all the higher bits of the result.
  const uint64_t blockCount = static_cast<uint8_t>(whole[65536]) | static_cast<uint8_t>(whole[65537]) << 8 |
                              static_cast<uint8_t>(whole[65538]) << 16 | uint64_t{static_cast<uint8_t>(whole[65539])} << 24;
  // Keeps blocks 0 to rootBlock - 1, so the root block is the first one missing.
  WriteFile(dir / "cut.img", whole.substr(0, rootBlock * 4096));
  const std::string cutShort = "cut short: the file system needs " + std::to_string(blockCount * 4096) +
                               " bytes, the place has " + std::to_string(rootBlock * 4096);
  const std::string disk = FixturePath("disk-mbr.img");
  const std::string noSuchNumber = "no such partition; " + disk + " has " + disk + "#2, " + disk + "#5";

  struct Mistake {
    const char* what;
    std::vector<std::string> args;
    // 1 when the place, the mount point or the mount itself fails, 2 when the command line is
    // wrong.
    int status;
    // Borrowed text: the strings built above for some rows must outlive the table.
    const char* says;
  };
  // Each row looks for one piece of text, so the unreadable root has two rows: one for the error,
  // one for the hint at salvage.
  const Mistake mistakes[] = {
      {"unknown name", {dir / "missing.img", mountPoint}, 1, "no such partition"},
      {"not ReiserFS", {dir / "noise.img", mountPoint}, 1, "not a ReiserFS partition"},
      {"root unreadable", {dir / "broken-root.img", mountPoint}, 1, "does not open"},
      {"root unreadable, salvage named", {dir / "broken-root.img", mountPoint}, 1, "-o salvage"},
      {"cut short", {dir / "cut.img", mountPoint}, 1, cutShort.c_str()},
      {"no such partition number", {disk + "#9", mountPoint}, 1, noSuchNumber.c_str()},
      {"max_read libfuse refuses at INIT, detached", {sample, mountPoint, "-o", "max_read=4096"}, 1, "maximum read size"},
      {"missing mount point", {sample, dir / "nowhere"}, 1, "no such directory"},
      {"mount point is a file", {sample, plainFile}, 1, "not a directory"},
      {"no arguments", {}, 2, "usage"},
      {"mount point left out", {sample}, 2, "usage"},
      {"rw asked for", {sample, mountPoint, "-o", "noatime,rw"}, 2, "read-only"},
      {"unknown flag", {sample, mountPoint, "-x"}, 2, "unknown option -x"},
  };
  for (const Mistake& m : mistakes) {
    SCOPED_TRACE(m.what);
    const RunResult run = RunMountProgram(m.args, {{"PELIDOR_DISKS", ""}});
    EXPECT_EQ(run.status, m.status) << run.err;
    EXPECT_NE(run.err.find(m.says), std::string::npos) << run.err;
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(run.err.rfind("pelidor-mount: ", 0), 0u) << run.err;
    // Usage errors are held to their prefix and text only, not to a single line.
    if (m.status == 1) {
      EXPECT_EQ(LineCount(run.err), 1u) << run.err;
    }
    EXPECT_TRUE(run.out.empty()) << run.out;
    EXPECT_FALSE(IsMounted(mountPoint));
  }
}

// -o salvage mounts the tree a scan finds when the root is lost, with the
// files' own bytes, and says what it found.
TEST(MountProgram, SalvageMountsWhatTheScanFinds) {
  PELIDOR_REQUIRE_FUSE();
  TempDir dir;
  std::string broken = ReadWholeFile(FixturePath("sample.img"));
  const auto* root = reinterpret_cast<const uint8_t*>(broken.data() + 65536 + 8);
  const uint64_t rootBlock = root[0] | root[1] << 8 | root[2] << 16 | static_cast<uint64_t>(root[3]) << 24;
  // Only the root block is wiped. All other blocks keep their bytes, so every file can still be
  // expected to match its hash.
  std::fill_n(broken.begin() + static_cast<ptrdiff_t>(rootBlock * 4096), 4096, '\0');
  const std::string image = dir / "broken-root.img";
  WriteFile(image, broken);
  std::string error;
  std::unique_ptr<Mounted> mounted = Mounted::Start(image, image, error, {"-o", "salvage"});
  ASSERT_NE(mounted, nullptr) << error;
  size_t files = 0;
  for (const ManifestEntry& e : ReadManifest(FixturePath("sample.manifest"))) {
    if (e.type != 'f') continue;
    ++files;
    const std::string bytes = ReadWholeFile(*mounted / e.path);
    EXPECT_EQ(Sha256Hex(bytes.data(), bytes.size()), e.sha256) << e.path;
  }
  // Without this, a manifest that listed no files would pass with nothing compared.
  EXPECT_GT(files, 0u);
  EXPECT_NE(mounted->DaemonErrors().find("salvage: "), std::string::npos) << mounted->DaemonErrors();
  EXPECT_EQ(mounted->Unmount(), 0);
}

// A place the user may not read, named as it stands, with a '#N', and in
// PELIDOR_DISKS for --list.
TEST(MountProgram, PermissionDeniedIsSaid) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the program as another user";
  TempDir dir;  // 0700, root's: nobody may open what is inside
  const std::string image = dir / "locked.img";
  WriteFile(image, ReadWholeFile(FixturePath("sample.img")));
  // The mount point is made outside `dir`, which the other user cannot enter; otherwise the mount
  // point could be what is refused, not the image.
  char pattern[] = "/tmp/pelidor-open-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string mountPoint = pattern;
  // mkdtemp creates the directory with mode 0700, so it has to be opened to the other user.
  ASSERT_EQ(chmod(mountPoint.c_str(), 0777), 0);
  // The group goes first: once setuid has given up root, setgid would no longer be permitted.
  const auto asNobody = [] { return setgid(65534) == 0 && setuid(65534) == 0; };
  for (const std::string& name : {image, image + "#2"}) {
    const RunResult run = RunMountProgram({name, mountPoint}, {{"PELIDOR_DISKS", ""}}, 60, asNobody);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.err, "pelidor-mount: " + name + ": permission denied\n");
  }
  const RunResult list = RunMountProgram({"--list"}, {{"PELIDOR_DISKS", image}}, 60, asNobody);
  // An unreadable place does not fail the listing: it is reported on standard error and the status
  // stays 0.
  EXPECT_EQ(list.status, 0);
  EXPECT_EQ(list.out, "");
  EXPECT_EQ(list.err, "pelidor-mount: " + image + ": cannot be opened: permission denied\n");
  rmdir(mountPoint.c_str());
}

TEST(MountProgram, OptionFuseRefusesLeavesNothingMounted) {
  PELIDOR_REQUIRE_FUSE();
  TempDir dir;
  const std::string mountPoint = dir / "mnt";
  ASSERT_EQ(mkdir(mountPoint.c_str(), 0755), 0);
  // Declared after `dir`, so it is destroyed first, while the directory still exists.
  UnmountGuard guard(mountPoint);
  const RunResult run = RunMountProgram({FixturePath("sample.img"), mountPoint, "-f", "-o", "no_such_option"}, {});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("no_such_option"), std::string::npos) << run.err;
  EXPECT_EQ(LineCount(run.err), 1u) << run.err;
  EXPECT_FALSE(IsMounted(mountPoint));
}

TEST(MountProgram, BusyMountPointIsRefused) {
  PELIDOR_REQUIRE_FUSE();
  const std::string sample = FixturePath("sample.img");
  std::string error;
  auto mounted = Mounted::Start(sample, sample, error);
  ASSERT_TRUE(mounted) << error;
  const RunResult run = RunMountProgram({sample, mounted->root(), "-f"}, {}, 30);
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("busy"), std::string::npos) << run.err;
  EXPECT_EQ(LineCount(run.err), 1u) << run.err;
  // The first mount still serves.
  EXPECT_FALSE(HashFile(*mounted / "/etc/fstab").empty());
}

// Without /dev/fuse. Where the machine has one, it is hidden from the
// program in a mount namespace of its own (a tmpfs over /dev), which
// nothing outside sees.
TEST(MountProgram, MissingFuseDeviceIsNamed) {
  TempDir dir;
  const std::string mountPoint = dir / "mnt";
  ASSERT_EQ(mkdir(mountPoint.c_str(), 0755), 0);
  std::function<bool()> hideDevices;
  // An empty answer means FUSE can be used here, so the device must be hidden; otherwise the
  // function stays empty and the program runs as it is.
  if (FuseUnavailable().empty()) {
    hideDevices = [] {
      // The order matters: the new namespace first, then its mounts made private, since with
      // shared propagation the tmpfs over /dev could also appear outside.
      return unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
             mount("none", "/dev", "tmpfs", 0, nullptr) == 0;
    };
  }
  const RunResult run = RunMountProgram({FixturePath("sample.img"), mountPoint, "-f"}, {}, 30, hideDevices);
  ASSERT_NE(run.status, 126) << "could not make a mount namespace without /dev/fuse (needs root)";
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("/dev/fuse is missing"), std::string::npos) << run.err;
  EXPECT_EQ(LineCount(run.err), 1u) << run.err;
}

// Without -f the program returns once the mount is up and serves on in the
// background until fusermount3 -u.
TEST(MountProgram, DetachesAndEndsOnUnmount) {
  PELIDOR_REQUIRE_FUSE();
  TempDir dir;
  const std::string mountPoint = dir / "mnt";
  ASSERT_EQ(mkdir(mountPoint.c_str(), 0755), 0);
  UnmountGuard guard(mountPoint);
  const RunResult run = RunMountProgram({FixturePath("sample.img"), mountPoint}, {}, 60);
  // The program returns only once the mount is up, so the checks below need no waiting.
  ASSERT_EQ(run.status, 0) << run.err;
  ASSERT_TRUE(IsMounted(mountPoint));
  const auto manifest = ReadManifest(FixturePath("sample.manifest"));
  for (const ManifestEntry& e : manifest) {
    if (e.type == 'f') {
      EXPECT_EQ(HashFile(mountPoint + e.path), e.sha256) << e.path;
    }
  }
  EXPECT_EQ(Fusermount({"-u", mountPoint}), 0);
  EXPECT_FALSE(IsMounted(mountPoint));
}

// The name goes into the mount's options as its source: a ',' in it must
// not split them.
TEST(MountProgram, NameWithCommaAndSpaceMounts) {
  PELIDOR_REQUIRE_FUSE();
  TempDir dir;
  const std::string image = dir / "old disk,copy.img";
  WriteFile(image, ReadWholeFile(FixturePath("sample.img")));
  std::string error;
  auto mounted = Mounted::Start(image, image, error);
  ASSERT_TRUE(mounted) << error;
  const auto manifest = ReadManifest(FixturePath("sample.manifest"));
  for (const ManifestEntry& e : manifest) {
    if (e.path == "/etc/fstab") {
      EXPECT_EQ(HashFile(*mounted / e.path), e.sha256);
    }
  }
  EXPECT_EQ(mounted->Unmount(), 0) << mounted->DaemonErrors();
}

TEST(MountProgram, SignalUnmountsAndExitsCleanly) {
  PELIDOR_REQUIRE_FUSE();
  const std::string sample = FixturePath("sample.img");
  // Each signal gets a fresh mount, since the one before has ended its daemon.
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(strsignal(signal));
    std::string error;
    auto mounted = Mounted::Start(sample, sample, error);
    ASSERT_TRUE(mounted) << error;
    EXPECT_EQ(mounted->Stop(signal), 0) << mounted->DaemonErrors();
    EXPECT_FALSE(IsMounted(mounted->root()));
  }
}

// The tests' own clean-up: a daemon that hangs (here: stopped) is still
// unmounted and ended when its test lets go of it.
TEST(MountHarness, HungDaemonIsUnmountedAndEnded) {
  PELIDOR_REQUIRE_FUSE();
  const std::string sample = FixturePath("sample.img");
  std::string error;
  auto mounted = Mounted::Start(sample, sample, error);
  ASSERT_TRUE(mounted) << error;
  // The path and the process id are copied now, because the reset below destroys the object that
  // holds them.
  const std::string point = mounted->root();
  const pid_t daemon = mounted->daemon();
  // SIGSTOP cannot be caught or ignored, so the daemon answers no request and handles no SIGTERM
  // until it is continued.
  ASSERT_EQ(kill(daemon, SIGSTOP), 0);
  mounted.reset();
  // Read from the mount table, since touching the path itself could block on a hung daemon. The
  // spaces make the whole field match: /tmp/a is not found in /tmp/ab.
  EXPECT_EQ(ReadWholeFile("/proc/self/mountinfo").find(" " + point + " "), std::string::npos);
  // Signal 0 only asks whether the process exists. A dead child not yet waited for would still
  // answer 0.
  EXPECT_EQ(kill(daemon, 0), -1);  // reaped
}

}  // namespace
}  // namespace pelidor::test
