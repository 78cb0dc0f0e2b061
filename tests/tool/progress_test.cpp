// The status line: drawn on a terminal (read back through a pty), with
// --progress, and never otherwise or with -q.
#include <gtest/gtest.h>

#include "fixtures.h"
#include "run.h"

namespace pelidor::test {
namespace {

// sample's regular files: 13, 49366 bytes.
constexpr const char* kFinalLine = "48.2 KiB of 48.2 KiB (100%), 13 of 13 files";

TEST(Progress, DrawnOnATerminal) {
  TempDir dir;
  const ToolRun copy = RunToolOnTerminal({"copy", FixturePath("sample.img"), "/", dir / "c"});
  EXPECT_EQ(copy.status, 0) << copy.err;
  EXPECT_NE(copy.err.find(std::string("\r") + kFinalLine), std::string::npos) << copy.err;
  EXPECT_NE(copy.err.find("\r0 B of 48.2 KiB (0%), 0 of 13 files"), std::string::npos) << "total known at the start";
  const ToolRun tar = RunToolOnTerminal({"tar", FixturePath("sample.img"), "-f", dir / "t.tar"});
  EXPECT_EQ(tar.status, 0) << tar.err;
  EXPECT_NE(tar.err.find(kFinalLine), std::string::npos) << tar.err;
}

TEST(Progress, OnlyWhenAskedElsewhereAndNeverWithQuiet) {
  TempDir dir;
  ToolRun run = RunTool({"copy", FixturePath("sample.img"), "/", dir / "a"});
  EXPECT_EQ(run.err.find('\r'), std::string::npos) << run.err;
  run = RunTool({"copy", "--progress", FixturePath("sample.img"), "/", dir / "b"});
  EXPECT_NE(run.err.find(kFinalLine), std::string::npos) << run.err;
  run = RunToolOnTerminal({"copy", "-q", FixturePath("sample.img"), "/", dir / "c"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "") << "-q on a terminal";
}

}  // namespace
}  // namespace pelidor::test
