// A damaged stat data: the entry stays listed, is named as a failure, and
// everything around it still comes off.
#include <gtest/gtest.h>

#include <fstream>

#include "fixtures.h"
#include "manifest.h"
#include "sha256.h"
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
  run = RunTool({"copy", image, "/", dest});
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.err.find("failed etc/fstab: damaged"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("--salvage reads"), std::string::npos) << run.err;
  EXPECT_EQ(ReadWholeFile(dest + "/etc/hostname").size(), 14u);
  EXPECT_EQ(ReadWholeFile(dest + "/usr/include/stdio.h").size(), 30762u);

  run = RunTool({"tar", image, "-f", dir / "all.tar"});
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.err.find("etc/fstab: damaged"), std::string::npos) << run.err;
}

// sample.img with its root node zeroed: the tree does not open, salvage
// carries every file off with its own bytes.
TEST(ToolDamage, SalvageCarriesOffWhatALostRootHides) {
  TempDir dir;
  std::string bytes = ReadWholeFile(FixturePath("sample.img"));
  const auto* word = reinterpret_cast<const uint8_t*>(bytes.data() + 65536 + 8);
  const size_t root = word[0] | word[1] << 8 | word[2] << 16 | size_t{word[3]} << 24;
  std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(root * 4096), 4096, '\0');
  const std::string image = dir / "root-lost.img";
  std::ofstream(image, std::ios::binary) << bytes;

  ToolRun run = RunTool({"copy", image, "/", dir / "plain"});
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.err.find("copy --salvage"), std::string::npos) << run.err;

  run = RunTool({"copy", "--salvage", "-q", image, "/", dir / "saved"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("pelidor: salvage: "), std::string::npos) << run.err;
  size_t files = 0;
  for (const ManifestEntry& e : ReadManifest(FixturePath("sample.manifest"))) {
    if (e.type != 'f') continue;
    ++files;
    const std::string copied = ReadWholeFile(dir / "saved" + e.path);
    EXPECT_EQ(Sha256Hex(copied.data(), copied.size()), e.sha256) << e.path;
  }
  EXPECT_GT(files, 0u);

  run = RunTool({"tar", "--salvage", "-q", image, "-f", dir / "saved.tar"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_GT(ReadWholeFile(dir / "saved.tar").size(), 0u);
}

}  // namespace
}  // namespace pelidor::test
