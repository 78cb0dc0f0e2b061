// Detection with Windows names: ';'-separated lists of drive-letter paths
// (they hold ':' and '\'), "#N" partition names on them, and one report per
// partition however its disk is spelt. The machine's own drives are tested
// end to end (pelidor-demo on \\.\PhysicalDrive0 in the Wine prefix).
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "discovery/detect.h"
#include "fixtures.h"
#include "scoped_env.h"

namespace pelidor {
namespace {

using test::ScopedEnv;

// "C:\...\name" (under Wine: "Z:\...") for a fixture.
std::string WindowsPath(const std::string& fixture) {
  return std::filesystem::absolute(test::FixturePath(fixture)).make_preferred().string();
}

std::vector<std::string> Detect() {
  std::vector<std::string> names;
  DetectPartitions([&](const std::string& name) { names.push_back(name); });
  return names;
}

TEST(DetectWindows, SemicolonListOfDrivePaths) {
  const std::string sample = WindowsPath("sample.img"), mbr = WindowsPath("disk-mbr.img");
  ASSERT_EQ(sample.substr(1, 2), ":\\") << sample;
  ScopedEnv env;
  env.Set("PELIDOR_DISKS", ";" + sample + ";;" + WindowsPath("missing.img") + ";" + mbr + ";");
  EXPECT_EQ(Detect(), (std::vector<std::string>{sample, mbr + "#2", mbr + "#5"}));
}

TEST(DetectWindows, CaretEscapesASemicolonInAPath) {
  test::TempDir dir;
  const std::string odd = std::filesystem::path(dir / "a;b^c.img").make_preferred().string();
  std::filesystem::copy_file(test::FixturePath("sample.img"), odd);
  ScopedEnv env;
  env.Set("PELIDOR_DISKS", std::filesystem::path(dir / "a^;b^^c.img").make_preferred().string());
  EXPECT_EQ(Detect(), (std::vector<std::string>{odd}));
}

TEST(DetectWindows, OneReportPerPartitionHoweverTheDiskIsSpelt) {
  const std::string mbr = WindowsPath("disk-mbr.img");
  std::string upper = mbr;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string slashes = mbr;
  for (char& c : slashes) c = c == '\\' ? '/' : c;
  ScopedEnv env;
  env.Set("PELIDOR_DISKS", mbr + "#5;" + upper + ";" + slashes + ";" + mbr);
  EXPECT_EQ(Detect(), (std::vector<std::string>{mbr + "#5", upper + "#2"}));
}

TEST(DetectWindows, OpensReportedNames) {
  const std::string mbr = WindowsPath("disk-mbr.img"), sample = WindowsPath("sample.img");
  struct Row {
    std::string name;
    bool opens;
    uint64_t size;
  };
  for (const Row& row : {Row{sample, true, 2621440}, Row{mbr + "#2", true, 6144 * 512}, Row{mbr + "#5", true, 6144 * 512},
                         Row{mbr + "#1", false, 0}, Row{mbr, false, 0}, Row{WindowsPath("missing.img#2"), false, 0}}) {
    Result<SourcePtr> opened = OpenPartitionByName(row.name);
    ASSERT_EQ(opened.ok(), row.opens) << row.name;
    if (opened) {
      EXPECT_EQ((*opened)->Size(), row.size) << row.name;
    }
  }
}

}  // namespace
}  // namespace pelidor
