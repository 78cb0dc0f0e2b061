// pelidor copy of every fixture, compared with its manifest.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "fixture_table.h"
#include "manifest.h"
#include "run.h"
#include "tree_check.h"

namespace pelidor::test {
namespace {

// Runs pelidor copy as a separate program and inspects what it leaves in a temporary folder, along
// with its exit status and messages. The parameterised test compares whole trees with the manifest
// and the opened image. The others each set up one situation: an occupied or missing destination,
// names that would escape it, an interrupt, or a file system that is too small. Several
// expectations depend on running as root, because ownership, devices and mounts need it, and the
// tests that mount a tmpfs skip without it.
class CopyFixture : public testing::TestWithParam<ToolFixture> {};

TEST_P(CopyFixture, CopyEqualsTheManifest) {
  const ToolFixture& f = GetParam();
  // The skip comes before anything is made or run, so a large image costs nothing in the other
  // presets.
  if (f.large && !kRunLarge) GTEST_SKIP() << "large image: run in the release preset";
  TempDir dir;
  const std::string dest = dir / "copy";
  const ToolRun run = RunTool({"copy", f.Name(), "/", dest});
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(run.status, 0) << run.err;
    // The leading space matters: without it "10 failed" would match as well.
    EXPECT_NE(run.err.find(" 0 failed"), std::string::npos) << run.err;
  } else {
    // Without root only the devices may fail, each saying why.
    size_t failed = 0, devices = 0;
    for (size_t at = 0; (at = run.err.find("\n  failed ", at)) != std::string::npos; ++at, ++failed)
      devices += run.err.compare(run.err.find('\n', at + 1) - 33, 33, "(devices are made only as root)") == 0;
    EXPECT_EQ(failed, devices) << run.err;
  }
  EXPECT_TRUE(run.out.empty()) << "standard output carries data only";
  auto volume = OpenFixtureVolume(f.Name());
  // The comparison below dereferences the volume, so a failed open has to end the test here.
  ASSERT_NE(volume, nullptr);
  ExpectTreeEquals(dest, ReadManifest(FixturePath(f.manifest)), *volume, {true, root, root});
}

// The names come from FixtureTestName, so a failure shows its fixture instead of an index.
// GoogleTest needs them unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Fixtures, CopyFixture, testing::ValuesIn(ToolFixtures()),
                         [](const auto& info) { return FixtureTestName(info.param); });

// A sub-tree lands as DEST itself; one file lands inside DEST.
TEST(Copy, PathIntoDest) {
  TempDir dir;
  const std::string sample = FixturePath("sample.img");
  // DEST does not exist yet and becomes the copy of /usr: the header lands at
  // usr-copy/include/stdio.h, with no "usr" level between.
  ToolRun run = RunTool({"copy", "-q", sample, "/usr", dir / "usr-copy"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(run.err.empty()) << "-q: " << run.err;
  struct stat st {};
  EXPECT_EQ(stat((dir / "usr-copy/include/stdio.h").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 30762);

  // For a single file the folder is made beforehand, and the file keeps its own name inside it.
  ASSERT_EQ(mkdir((dir / "one").c_str(), 0755), 0);
  run = RunTool({"copy", sample, "/etc/fstab", dir / "one"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ReadWholeFile(dir / "one/fstab").size(), 998u);
}

// What is there stays unless --force; a directory is never replaced.
TEST(Copy, NothingReplacedWithoutForce) {
  TempDir dir;
  const std::string sample = FixturePath("sample.img"), dest = dir / "d";
  ASSERT_EQ(mkdir(dest.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dest + "/etc").c_str(), 0755), 0);
  // Three obstacles are set up: a file where the image has a file, a directory where it has the
  // file hostname, and a symlink where it has the directory home.
  FILE* f = fopen((dest + "/etc/fstab").c_str(), "w");
  ASSERT_NE(f, nullptr);
  fputs("mine", f);
  fclose(f);
  ASSERT_EQ(mkdir((dest + "/etc/hostname").c_str(), 0755), 0);
  ASSERT_EQ(symlink("/tmp", (dest + "/home").c_str()), 0);

  // Each obstacle is reported and left alone, which makes the status 1, but the copy goes on with
  // the other entries.
  ToolRun run = RunTool({"copy", sample, "/", dest});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("etc/fstab: already exists; not replaced"), std::string::npos) << run.err;
  EXPECT_EQ(ReadWholeFile(dest + "/etc/fstab"), "mine");
  EXPECT_EQ(ReadWholeFile(dest + "/etc/passwd").size(), 642u) << "the rest is still copied";
  EXPECT_NE(run.err.find("home: something other than a directory stands there"), std::string::npos) << run.err;

  // With --force the file and the symlink give way. The directory in hostname's place does not, so
  // the status is still 1.
  run = RunTool({"copy", "--force", sample, "/", dest});
  EXPECT_EQ(run.status, 1) << "the directory in hostname's place stays";
  EXPECT_NE(run.err.find("etc/hostname: a directory stands there"), std::string::npos) << run.err;
  EXPECT_EQ(ReadWholeFile(dest + "/etc/fstab").size(), 998u);
  struct stat st {};
  // This alone would also succeed if home were still a link to /tmp, because lstat follows links
  // in the leading components. The next check rules that out by looking in /tmp/user itself.
  EXPECT_EQ(lstat((dest + "/home/user/todo.md").c_str(), &st), 0) << "the symlink in home's place was replaced";
  EXPECT_EQ(lstat("/tmp/user/todo.md", &st), -1) << "and never followed";
}

// The old two-operand form would have merged the partition into the local
// folder it names: it is a usage error now, and nothing is made.
TEST(Copy, WithoutDestIsAUsageErrorThatTouchesNothing) {
  TempDir dir;
  // The folder is only named, not made, so its presence afterwards would show that the tool had
  // started to copy.
  const std::string target = dir / "etc";
  const ToolRun run = RunTool({"copy", FixturePath("sample.img"), target});
  EXPECT_EQ(run.status, 2) << run.err;
  EXPECT_NE(run.err.find("pelidor copy: expected NAME PATH DEST (PATH / for the whole partition)\n"), std::string::npos)
      << run.err;
  // Uses lstat so that even a dangling symlink would count as something made.
  struct stat st {};
  EXPECT_NE(lstat(target.c_str(), &st), 0) << "made " << target;
}

// An existing folder with entries is the user's: it keeps its owner, mode
// and times (unless --force); a DEST the copy makes, or an empty one, is
// PATH's copy with PATH's mode and times.
TEST(Copy, ExistingDestKeepsItsOwnerModeAndTimes) {
  TempDir dir;
  const std::string sample = FixturePath("sample.img"), dest = dir / "mine";
  ASSERT_EQ(mkdir(dest.c_str(), 0700), 0);
  // This one entry is what makes the folder count as the user's own; an empty one would take on
  // PATH's mode and times.
  FILE* f = fopen((dest + "/notes").c_str(), "w");
  ASSERT_NE(f, nullptr);
  fclose(f);
  // Set by chmod because the umask trims the mode given to mkdir. 0751 differs from the 0755 of
  // /etc on the image, so a mode taken over by mistake shows.
  ASSERT_EQ(chmod(dest.c_str(), 0751), 0);
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown(dest.c_str(), 1234, 5678), 0);
  }
  // The times are set last, since creating the notes file changed the folder's modification time.
  // Access and modification times differ so that a swap would be noticed.
  const timespec times[2] = {{1000000000, 0}, {1100000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, dest.c_str(), times, 0), 0);

  ToolRun run = RunTool({"copy", "-q", sample, "/etc", dest});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ReadWholeFile(dest + "/fstab").size(), 998u);
  struct stat st {};
  ASSERT_EQ(stat(dest.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0751u);
  EXPECT_EQ(st.st_atime, 1000000000);
  // Adding files to a folder moves its modification time, so the tool has to put the old one back
  // when it is done.
  EXPECT_EQ(st.st_mtime, 1100000000);
  if (root) {
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 5678u);
  }

  struct stat etc {};
  // A destination the tool makes itself takes PATH's mode and times. Its stat result is the
  // reference for the --force run below.
  run = RunTool({"copy", "-q", sample, "/etc", dir / "made"});
  ASSERT_EQ(run.status, 0) << run.err;
  ASSERT_EQ(stat((dir / "made").c_str(), &etc), 0);
  EXPECT_NE(etc.st_mtime, 1100000000);
  EXPECT_EQ(etc.st_mode & 07777, 0755u);

  // The files of the first run are still there, so this run needs --force to succeed at all, apart
  // from what the option does to DEST itself.
  run = RunTool({"copy", "-q", "--force", sample, "/etc", dest});
  ASSERT_EQ(run.status, 0) << run.err;
  ASSERT_EQ(stat(dest.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, etc.st_mode & 07777) << "--force: DEST takes PATH's";
  EXPECT_EQ(st.st_mtime, etc.st_mtime);
}

TEST(Copy, DestinationProblems) {
  TempDir dir;
  const std::string sample = FixturePath("sample.img");
  FILE* f = fopen((dir / "file").c_str(), "w");
  fclose(f);
  ToolRun run = RunTool({"copy", sample, "/", dir / "file"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("file: not a directory"), std::string::npos) << run.err;
  // Only the last component of DEST may be new; missing parents are not made. The capitalised
  // message is the system's own wording, unlike the tool's lower-case one for a path missing in
  // the image.
  run = RunTool({"copy", sample, "/", dir / "missing/parent"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("No such file or directory"), std::string::npos) << run.err;
  run = RunTool({"copy", sample, "/nowhere", dir / "x"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("/nowhere: no such file or directory"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace pelidor::test

namespace pelidor::test {
namespace {

// A damaged disk whose names try to escape: each object comes off under a
// safe name, and nothing lands outside DEST.
TEST(Copy, HostileNamesStayInside) {
  TempDir dir;
  const std::string escape = "/tmp/escape-16";  // the symlink's target on the image
  // The link's target has to exist, or a write through the link would fail and go unnoticed. The
  // result is ignored because the folder may be left from an earlier run; it must be empty,
  // though, for the count below.
  mkdir(escape.c_str(), 0755);
  const std::string dest = dir / "dest";
  const ToolRun run = RunTool({"copy", FixturePath("hostile.img"), "/", dest});
  // Nothing failed or was skipped, yet the status is 1: a changed name is enough for that.
  EXPECT_EQ(run.status, 1) << run.err;
  // Names that are "." or ".." have their dots written as %2E, and a slash inside a name becomes
  // %2F. A second entry of the same name gets "~2" after it.
  for (const char* says : {"  renamed \"etc/..\" as \"%2E%2E\"\n", "  renamed \"etc/.\" as \"%2E\"\n",
                           "  renamed \"var\" as \"var~2\"\n", "  renamed \"home/user/../x\" as \"..%2Fx\"\n",
                           "0 skipped, 0 failed\n"}) {
    EXPECT_NE(run.err.find(says), std::string::npos) << says << "\n" << run.err;
  }
  EXPECT_EQ(run.err.find("--salvage"), std::string::npos) << "salvage does not change names: " << run.err;
  // The names in these messages are relative to PATH: copying /home gives "user/../x", where the
  // whole image gave "home/user/../x".
  const ToolRun quiet = RunTool({"copy", "-q", FixturePath("hostile.img"), "/home", dir / "quiet"});
  EXPECT_EQ(quiet.status, 1);
  EXPECT_EQ(quiet.err, "  renamed \"user/../x\" as \"..%2Fx\"\n") << "what explains the status, even with -q";
  size_t outside = 0;
  for (const auto& e : std::filesystem::directory_iterator(escape)) outside += !e.path().empty();
  EXPECT_EQ(outside, 0u) << "written through the symlink";
  // The folder lies outside the TempDir and has to be removed by hand. The checks since it was
  // made use EXPECT, so a failed one does not return before this line.
  std::filesystem::remove_all(escape);
  size_t beside = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    beside += e.path().filename() != "dest" && e.path().filename() != "quiet";
  EXPECT_EQ(beside, 0u) << "written beside DEST";
  struct stat st {};
  // Only lstat works here: the link's target was removed above, so stat would fail.
  ASSERT_EQ(lstat((dest + "/var").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the first var, a symlink, is kept as one";
  EXPECT_EQ(ReadWholeFile(dest + "/home/user/bad\x1bname").size(), 83u);
  EXPECT_EQ(ReadWholeFile(dest + "/etc/fstab").size(), 998u);
  EXPECT_EQ(ReadWholeFile(dest + "/etc/%2E%2E").size(), 174u) << "the group file, under its stored name";
  EXPECT_EQ(ReadWholeFile(dest + "/home/user/..%2Fx").size(), 3180u);
  EXPECT_EQ(ReadWholeFile(dest + "/var~2/include/stdio.h").size(), 30762u) << "the second var, a directory";
  ASSERT_EQ(lstat((dest + "/etc/%2E").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

}  // namespace
}  // namespace pelidor::test

namespace pelidor::test {
namespace {

// Ctrl-C in the middle of a large file: the program stops, says so, and
// leaves no file cut short behind.
TEST(Copy, InterruptRemovesThePartialFile) {
  if (!kRunLarge) GTEST_SKIP() << "large image: run in the release preset";
  TempDir dir;
  const std::string dest = dir / "big", image = FixturePath("shapes-3.6.img"), errPath = dir / "err";
  // Ctrl-C as soon as the 300 MiB file is being written.
  const pid_t pid = fork();
  // The child sends its messages to a file, which the parent reads once it has ended. If exec
  // fails, _exit leaves at once without running destructors, so the child does not remove the
  // TempDir its parent still uses.
  if (pid == 0) {
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(err, 2);
    execl(PELIDOR_TOOL_BINARY, "pelidor", "copy", image.c_str(), "/big", dest.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  struct stat st {};
  // Polls every half millisecond until the file appears, and gives up after 20000 tries, about ten
  // seconds.
  for (int i = 0; i < 20000 && stat((dest + "/300MiB").c_str(), &st) != 0; ++i) usleep(500);
  kill(pid, SIGINT);
  int status = 0;
  waitpid(pid, &status, 0);
  // The tool must catch the signal and exit by itself; a process killed by SIGINT would not count
  // as exited.
  ASSERT_TRUE(WIFEXITED(status));
  const std::string err = ReadWholeFile(errPath);
  // The signal can come too late. A summary without failures and without "stopped" means the copy
  // had already finished, so there is nothing to judge.
  if (err.find(" 0 failed") != std::string::npos && err.find("stopped") == std::string::npos) {
    GTEST_SKIP() << "the copy ended before the signal came: " << err;
  }
  // By the shell's convention this is 128 plus the signal's number: 128 + 2 for SIGINT.
  EXPECT_EQ(WEXITSTATUS(status), 130);
  EXPECT_NE(err.find("pelidor: interrupted"), std::string::npos) << err;
  EXPECT_NE(err.find("stopped before the end"), std::string::npos) << err;
  // One file of 20 MiB was finished before the large one began; the bytes written of the
  // interrupted file must not be counted.
  EXPECT_NE(err.find("copied 1 files (20971520 bytes)"), std::string::npos) << "only what was copied whole: " << err;
  const auto manifest = ReadManifest(FixturePath("shapes-3.6.manifest"));
  // Whatever is left must match a manifest entry in path and full size. The interrupted file
  // passes by being absent.
  for (const auto& e : std::filesystem::directory_iterator(dest)) {
    bool whole = false;
    for (const ManifestEntry& m : manifest)
      whole = whole || (m.path == "/big/" + e.path().filename().string() && m.size == e.file_size());
    EXPECT_TRUE(whole) << e.path() << " is cut short";
  }
}

}  // namespace
}  // namespace pelidor::test

namespace pelidor::test {
namespace {

// A full destination stops the copy at once, with one line that says so.
TEST(Copy, StopsWhenTheDestinationIsFull) {
  TempDir dir;
  const std::string small = dir / "small";
  ASSERT_EQ(mkdir(small.c_str(), 0755), 0);
  // The mount is tried only as root, and a refusal, as in many containers, also leads to the skip.
  if (geteuid() != 0 || mount("tmpfs", small.c_str(), "tmpfs", 0, "size=256k") != 0) {
    GTEST_SKIP() << "needs root to mount a small tmpfs";
  }
  const ToolRun run = RunTool({"copy", FixturePath("tea-3.6.img"), "/dir2000", small + "/d"});
  // Unmounted before the checks, because the TempDir cannot remove a folder that is still a mount
  // point. MNT_DETACH works even if something still holds it open.
  umount2(small.c_str(), MNT_DETACH);
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("the destination is full; stopping"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("stopped before the end"), std::string::npos) << run.err;
  EXPECT_LT(std::count(run.err.begin(), run.err.end(), '\n'), 10) << "no failure per remaining file: " << run.err;
}

}  // namespace
}  // namespace pelidor::test

namespace pelidor::test {
namespace {

// A file larger than the room left fails alone, with the destination's
// error, and the copy goes on with the next.
TEST(Copy, AFileTooLargeForTheDestinationFailsAlone) {
  TempDir dir;
  const std::string small = dir / "small";
  ASSERT_EQ(mkdir(small.c_str(), 0755), 0);
  // 8 KiB is 8192 bytes: too little for the 9000 of report.txt, enough for the 3180 of notes.txt.
  if (geteuid() != 0 || mount("tmpfs", small.c_str(), "tmpfs", 0, "size=8k") != 0) {
    GTEST_SKIP() << "needs root to mount a small tmpfs";
  }
  const ToolRun run = RunTool({"copy", FixturePath("sample.img"), "/home/user", small + "/d"});
  // Read while the tmpfs is mounted, since its content is gone after the unmount.
  const std::string notes = ReadWholeFile(small + "/d/notes.txt");
  umount2(small.c_str(), MNT_DETACH);
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("  failed report.txt: No space left on device: 9000 bytes of data"), std::string::npos) << run.err;
  // This holds only if the failed file keeps no room: a part of report.txt left behind could fill
  // the space that notes.txt needs.
  EXPECT_EQ(notes.size(), 3180u) << "copied after the one that did not fit: " << run.err;
}

}  // namespace
}  // namespace pelidor::test
