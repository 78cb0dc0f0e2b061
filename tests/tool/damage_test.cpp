// A damaged stat data: the entry stays listed, is named as a failure, and
// everything around it still comes off.
#include <gtest/gtest.h>

#include <fstream>

#include "fixtures.h"
#include "run.h"

namespace pelidor::test {
namespace {

// sample.img with the stat data of /etc/fstab overwritten.
std::string DamagedSample(const TempDir& dir) {
  const std::string image = dir / "damaged.img";
  std::ofstream(image, std::ios::binary) << std::ifstream(FixturePath("sample.img"), std::ios::binary).rdbuf();
  std::fstream file(image, std::ios::binary | std::ios::in | std::ios::out);
  file.seekp(2208548);
  file.write("\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff", 12);
  return image;
}

TEST(ToolDamage, UnreadableEntryIsListedAndFailsAlone) {
  TempDir dir;
  const std::string image = DamagedSample(dir);

  ToolRun run = RunTool({"ls", "-l", image, "/etc"});
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.out.find("?????????? "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find(" fstab\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find(" hostname\n"), std::string::npos) << run.out;
  EXPECT_NE(run.err.find("/etc/fstab"), std::string::npos) << run.err;

  const std::string dest = dir / "copy";
  run = RunTool({"copy", image, dest});
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.err.find("failed etc/fstab: damaged"), std::string::npos) << run.err;
  EXPECT_EQ(ReadWholeFile(dest + "/etc/hostname").size(), 14u);
  EXPECT_EQ(ReadWholeFile(dest + "/usr/include/stdio.h").size(), 30762u);

  run = RunTool({"tar", image, "-f", dir / "all.tar"});
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.err.find("etc/fstab: damaged"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace pelidor::test
