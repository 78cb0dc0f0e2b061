// pelidor copy of every fixture, compared with its manifest.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "fixture_table.h"
#include "manifest.h"
#include "run.h"
#include "tree_check.h"

namespace pelidor::test {
namespace {

class CopyFixture : public testing::TestWithParam<ToolFixture> {};

TEST_P(CopyFixture, CopyEqualsTheManifest) {
  const ToolFixture& f = GetParam();
  if (f.large && !kRunLarge) GTEST_SKIP() << "large image: run in the release preset";
  TempDir dir;
  const std::string dest = dir / "copy";
  const ToolRun run = RunTool({"copy", f.Name(), dest});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(run.out.empty()) << "standard output carries data only";
  EXPECT_NE(run.err.find(" 0 failed"), std::string::npos) << run.err;
  auto volume = OpenFixtureVolume(f.Name());
  ASSERT_NE(volume, nullptr);
  ExpectTreeEquals(dest, ReadManifest(FixturePath(f.manifest)), *volume, {true, geteuid() == 0});
}

INSTANTIATE_TEST_SUITE_P(Fixtures, CopyFixture, testing::ValuesIn(ToolFixtures()),
                         [](const auto& info) { return FixtureTestName(info.param); });

// A sub-tree lands as DEST itself; one file lands inside DEST.
TEST(Copy, PathIntoDest) {
  TempDir dir;
  const std::string sample = FixturePath("sample.img");
  ToolRun run = RunTool({"copy", "-q", sample, "/usr", dir / "usr-copy"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(run.err.empty()) << "-q: " << run.err;
  struct stat st {};
  EXPECT_EQ(stat((dir / "usr-copy/include/stdio.h").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 30762);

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
  FILE* f = fopen((dest + "/etc/fstab").c_str(), "w");
  ASSERT_NE(f, nullptr);
  fputs("mine", f);
  fclose(f);
  ASSERT_EQ(mkdir((dest + "/etc/hostname").c_str(), 0755), 0);

  ToolRun run = RunTool({"copy", sample, dest});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("etc/fstab: already exists; not replaced"), std::string::npos) << run.err;
  EXPECT_EQ(ReadWholeFile(dest + "/etc/fstab"), "mine");
  EXPECT_EQ(ReadWholeFile(dest + "/etc/passwd").size(), 642u) << "the rest is still copied";

  run = RunTool({"copy", "--force", sample, dest});
  EXPECT_EQ(run.status, 1) << "the directory in hostname's place stays";
  EXPECT_NE(run.err.find("etc/hostname: a directory stands there"), std::string::npos) << run.err;
  EXPECT_EQ(ReadWholeFile(dest + "/etc/fstab").size(), 998u);
}

TEST(Copy, DestinationProblems) {
  TempDir dir;
  const std::string sample = FixturePath("sample.img");
  FILE* f = fopen((dir / "file").c_str(), "w");
  fclose(f);
  ToolRun run = RunTool({"copy", sample, dir / "file"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("file: not a directory"), std::string::npos) << run.err;
  run = RunTool({"copy", sample, dir / "missing/parent"});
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

// A damaged disk whose names try to escape: nothing lands outside DEST.
TEST(Copy, HostileNamesStayInside) {
  TempDir dir;
  const std::string escape = "/tmp/escape-16";  // the symlink's target on the image
  mkdir(escape.c_str(), 0755);
  const std::string dest = dir / "dest";
  const ToolRun run = RunTool({"copy", FixturePath("hostile.img"), dest});
  EXPECT_EQ(run.status, 1) << run.err;
  for (const char* says : {"failed etc/..: damaged: a second \"..\" entry; refused",
                           "failed etc/.: damaged: a \".\" entry out of its place; refused",
                           "failed var: damaged: the name occurs twice in its directory; copied once",
                           "failed home/user/../x: damaged: a name holding '/'; refused", "4 failed"}) {
    EXPECT_NE(run.err.find(says), std::string::npos) << says << "\n" << run.err;
  }
  size_t outside = 0;
  for (const auto& e : std::filesystem::directory_iterator(escape)) outside += !e.path().empty();
  EXPECT_EQ(outside, 0u) << "written through the symlink";
  std::filesystem::remove_all(escape);
  size_t beside = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) beside += e.path().filename() != "dest";
  EXPECT_EQ(beside, 0u) << "written beside DEST";
  struct stat st {};
  ASSERT_EQ(lstat((dest + "/var").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the first var, a symlink, is kept as one";
  EXPECT_EQ(ReadWholeFile(dest + "/home/user/bad\x1bname").size(), 83u);
  EXPECT_EQ(ReadWholeFile(dest + "/etc/fstab").size(), 998u);
}

}  // namespace
}  // namespace pelidor::test
