// The status line: drawn on a terminal (read back through a pty), with
// --progress, and never otherwise or with -q.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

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

// On a narrow terminal the line loses its last parts, and on a very narrow
// one is cut, so that it never wraps: every redraw stays shorter than the width.
TEST(Progress, FitsTheTerminalsWidth) {
  TempDir dir;
  const struct {
    const char* columns;
    const char* last;  // the final line as drawn
  } cases[] = {
      {"80", kFinalLine},
      {"40", "48.2 KiB of 48.2 KiB (100%)\033"},
      {"12", "48.2 KiB of\033"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const ToolRun run = RunToolOnTerminal({"copy", FixturePath("sample.img"), "/", dir / std::to_string(n++)}, false,
                                          {{"COLUMNS", c.columns}});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find(std::string("\r") + c.last), std::string::npos) << c.columns << ": " << run.err;
    const size_t width = std::stoul(c.columns);
    for (size_t at = run.err.find('\r'); at != std::string::npos; at = run.err.find('\r', at + 1)) {
      const size_t end = std::min(run.err.find_first_of("\033\r\n", at + 1), run.err.size());
      EXPECT_LT(end - at - 1, width) << c.columns << " columns: " << run.err.substr(at + 1, end - at - 1);
    }
  }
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
