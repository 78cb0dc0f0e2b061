// pelidor tar of every fixture, extracted by GNU tar and compared with the
// manifest; listed by bsdtar.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "fixture_table.h"
#include "manifest.h"
#include "run.h"
#include "tree_check.h"

namespace pelidor::test {
namespace {

// Gives the raw wait status, so compare it with 0 only: an exit code of 1 comes back as 256. For a
// pipeline it is the last command's status.
int Shell(const std::string& command) { return std::system(command.c_str()); }

// Keeps the shell from splitting or expanding a path. The string must hold no single quote, which
// would end the quoting.
std::string Quoted(const std::string& s) { return "'" + s + "'"; }

class TarFixture : public testing::TestWithParam<ToolFixture> {};

TEST_P(TarFixture, GnuTarExtractsTheManifest) {
  const ToolFixture& f = GetParam();
  if (f.large && !kRunLarge) GTEST_SKIP() << "large image: run in the release preset";
  TempDir dir;
  const std::string archive = dir / "a.tar", extracted = dir / "x";
  const ToolRun run = RunTool({"tar", f.Name(), "-f", archive});
  ASSERT_EQ(run.status, 0) << run.err;
  ASSERT_EQ(mkdir(extracted.c_str(), 0700), 0);
  // Numeric owners keep this machine's user names from remapping the ids, -p keeps the umask out
  // of the modes, and the include pattern admits attributes outside the user namespace.
  ASSERT_EQ(Shell("tar --numeric-owner --xattrs --xattrs-include='*' --acls -C " + Quoted(extracted) + " -xpf " +
                  Quoted(archive)),
            0);
  auto volume = OpenFixtureVolume(f.Name());
  ASSERT_NE(volume, nullptr);
  const auto manifest = ReadManifest(FixturePath(f.manifest));
  // Sockets are not expected; owners and devices are checked only as root, since other users can
  // neither give files away nor make device nodes.
  ExpectTreeEquals(extracted, manifest, *volume, {false, geteuid() == 0, geteuid() == 0});

  // bsdtar reads it too: one member per entry (sockets left out, "." for the root).
  size_t members = 0;
  // Each comparison adds 0 or 1. A manifest of "/", "/.", "/..", "/a" and a socket "/s" counts 2:
  // the root and "/a".
  for (const ManifestEntry& e : manifest)
    members += e.type != 's' && (e.path == "/" || (e.Name() != "." && e.Name() != ".."));
  ASSERT_EQ(Shell("bsdtar -tvf " + Quoted(archive) + " > " + Quoted(dir / "listing")), 0);
  const std::string listing = ReadWholeFile(dir / "listing");
  EXPECT_EQ(static_cast<size_t>(std::count(listing.begin(), listing.end(), '\n')), members);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, TarFixture, testing::ValuesIn(ToolFixtures()),
                         [](const auto& info) { return FixtureTestName(info.param); });

TEST(Tar, ThroughAPipeAsTheManualShows) {
  TempDir dir;
  const std::string extracted = dir / "x";
  ASSERT_EQ(mkdir(extracted.c_str(), 0700), 0);
  const std::string sample = FixturePath("sample.img");
  // This run bypasses RunTool, so it sets PELIDOR_DISKS itself. The status checked is the
  // extracting tar's, and the size check below confirms that the data came through.
  ASSERT_EQ(Shell("PELIDOR_DISKS= " + Quoted(PELIDOR_TOOL_BINARY) + " tar -q " + Quoted(sample) +
                  " /home | tar --xattrs --xattrs-include='*' --acls -C " + Quoted(extracted) + " -xpf -"),
            0);
  // Members are relative to the requested folder, so /home/user/report.txt arrives without its
  // /home.
  EXPECT_EQ(ReadWholeFile(extracted + "/user/report.txt").size(), 9000u);
}

TEST(Tar, SocketsSkippedAndListed) {
  TempDir dir;
  const ToolRun run = RunTool({"tar", FixturePath("shapes-3.6.img"), "/special", "-f", dir / "s.tar"});
  EXPECT_EQ(run.status, 0) << "what pax cannot hold is skipped, not failed";
  EXPECT_NE(run.err.find("1 skipped, 0 failed"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("skipped socket: a socket"), std::string::npos) << run.err;
}

// The hostile image's refused names reach the archive as their stored
// names, so GNU tar puts nothing outside the folder it extracts into.
TEST(Tar, HostileNamesStoredSafely) {
  TempDir dir;
  const ToolRun run = RunTool({"tar", FixturePath("hostile.img"), "-f", dir / "h.tar"});
  // The exit status is 1 although nothing was skipped or failed: this run has renamed entries to
  // report.
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("0 skipped, 0 failed"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("  renamed \"home/user/../x\" as \"..%2Fx\"\n"), std::string::npos) << run.err;
  ASSERT_EQ(Shell("tar -tf " + Quoted(dir / "h.tar") + " > " + Quoted(dir / "members")), 0);
  const std::string members = ReadWholeFile(dir / "members");
  // The trailing newline anchors each name at the end of its line. Without it "./var" would also
  // match "./var~2/include/stdio.h", and "./etc/%2E" would match "./etc/%2E%2E".
  for (const char* member : {"./etc/%2E%2E\n", "./etc/%2E\n", "./var\n", "./var~2/include/stdio.h\n", "./home/user/..%2Fx\n"})
    EXPECT_NE(members.find(member), std::string::npos) << member << members;
  EXPECT_EQ(members.find("/../"), std::string::npos) << members;
  EXPECT_EQ(std::count(members.begin(), members.end(), '\n'), 21) << "everything: " << members;
}

// The header holds the stat data's mode whatever the ACL's group:: says, so
// an extraction without ACLs gives the disk's modes too.
TEST(Tar, GnuTarAndBsdtarExtractTheStatModes) {
  TempDir dir;
  const std::string archive = dir / "a.tar";
  const ToolRun run = RunTool({"tar", "-q", FixturePath("xattr-3.6.img"), "/srv", "-f", archive});
  ASSERT_EQ(run.status, 0) << run.err;
  const auto manifest = ReadManifest(FixturePath("xattr-3.6.manifest"));
  // Both commands end in the option that takes the archive's name, so the path can simply be
  // appended; `cd` picks the target folder for either program.
  for (const char* extract : {"tar --no-acls --no-xattrs -xpf", "bsdtar -xp --no-acls --no-xattrs -f"}) {
    SCOPED_TRACE(extract);
    // The first letter tells the two apart, giving each its own empty folder.
    const std::string into = dir / (extract[0] == 't' ? "gnu" : "bsd");
    ASSERT_EQ(mkdir(into.c_str(), 0700), 0);
    ASSERT_EQ(Shell("cd " + Quoted(into) + " && " + extract + " " + Quoted(archive)), 0);
    size_t checked = 0;
    for (const ManifestEntry& e : manifest) {
      // The slash at the end of the prefix leaves out /srv itself, whose counterpart is the folder
      // made above with mode 0700.
      if (!e.path.starts_with("/srv/") || e.Name() == "." || e.Name() == "..") continue;
      struct stat st {};
      // Dropping four characters removes "/srv", so "/srv/a" is looked up as "/a" below the
      // folder. lstat examines a symlink itself, not its target.
      ASSERT_EQ(lstat((into + e.path.substr(4)).c_str(), &st), 0) << e.path;
      EXPECT_EQ(st.st_mode, e.mode) << e.path;
      ++checked;
    }
    // Without this the loop would pass even if no manifest entry matched the prefix.
    EXPECT_GT(checked, 4u);
  }
}

// A name that is no UTF-8 goes in as its bytes (hdrcharset=BINARY), with
// no failure, and comes out as the same bytes.
TEST(Tar, NamesThatAreNoUtf8GoInAsTheyAre) {
  TempDir dir;
  std::string bytes = ReadWholeFile(FixturePath("sample.img"));
  // Makes sure the offset still points at the name before it is overwritten; a rebuilt fixture may
  // place it elsewhere.
  ASSERT_EQ(bytes.compare(2178296, 6, "passwd"), 0);
  // The replacement is also six bytes long, so nothing else in the image moves. The second escape
  // ends at "w", which is no hex digit.
  bytes.replace(2178296, 6, "pa\xff\xfewd");
  const std::string image = dir / "names.img", archive = dir / "a.tar";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // image before the tool opens it.
  std::ofstream(image, std::ios::binary) << bytes;
  const ToolRun run = RunTool({"tar", image, "/etc", "-f", archive});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("0 skipped, 0 failed\n"), std::string::npos) << run.err;
  EXPECT_NE(ReadWholeFile(archive).find("hdrcharset=BINARY"), std::string::npos);
  const std::string into = dir / "x";
  ASSERT_EQ(mkdir(into.c_str(), 0700), 0);
  ASSERT_EQ(Shell("tar -C " + Quoted(into) + " -xf " + Quoted(archive) + " 2>/dev/null"), 0);
  EXPECT_EQ(ReadWholeFile(into + "/pa\xff\xfewd").size(), 642u);
}

TEST(Tar, RefusesATerminal) {
  // There is no -f, so the archive would go to standard output, here the terminal. The message is
  // read from `err`, where everything shown on the terminal is collected.
  const ToolRun run = RunToolOnTerminal({"tar", FixturePath("sample.img")}, true);
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("refusing to write an archive to a terminal"), std::string::npos) << run.err;
}

TEST(Tar, OwnerNamesFromThePartition) {
  TempDir dir;
  const ToolRun run = RunTool({"tar", FixturePath("sample.img"), "/home", "-f", dir / "h.tar"});
  ASSERT_EQ(run.status, 0) << run.err;
  // Listed without --numeric-owner, so that the names stored in the archive are printed.
  ASSERT_EQ(Shell("tar -tvf " + Quoted(dir / "h.tar") + " > " + Quoted(dir / "listing")), 0);
  // The sample's own /etc/passwd names uid 0, whatever this machine calls it.
  EXPECT_NE(ReadWholeFile(dir / "listing").find("root/root"), std::string::npos) << ReadWholeFile(dir / "listing");
}

}  // namespace
}  // namespace pelidor::test
