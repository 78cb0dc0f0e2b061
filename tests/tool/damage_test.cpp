// A damaged stat data: the entry stays listed, is named as a failure, and
// everything around it still comes off.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "fixtures.h"
#include "manifest.h"
#include "sha256.h"
#include "run.h"
#include "tree_check.h"

namespace pelidor::test {
namespace {

// sample.img with the stat data of /etc/fstab overwritten.
std::string DamagedSample(const TempDir& dir) {
  const std::string image = dir / "damaged.img";
  // The output stream is a temporary, so it closes, and the whole copy is written out, before the
  // next line opens the file again.
  std::ofstream(image, std::ios::binary) << std::ifstream(FixturePath("sample.img"), std::ios::binary).rdbuf();
  // Asking for in together with out keeps the copied contents; out alone would truncate the file.
  std::fstream file(image, std::ios::binary | std::ios::in | std::ios::out);
  // The offset fits this exact sample.img: with 4096-byte blocks it is byte 804 of block 539,
  // since 539 * 4096 + 804 = 2208548. A rebuilt image needs it looked up afresh.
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

// Damaged copies of sample.img, each carried off by copy and by tar (and
// the archive extracted by GNU tar): exactly the damaged entries are named,
// everything else comes off as the manifest says, a refused name under its
// stored name with its own bytes, and nothing lands beside DEST.
TEST(ToolDamage, EachCaseNamesExactlyItsDamage) {
  struct Patch {
    size_t at;
    std::string was, now;  // the bytes there ("": not checked), and what they become (NUL-padded)
  };
  struct Case {
    const char* name;
    std::vector<Patch> patches;
    std::vector<std::string> says;  // summary lines, each once, and no other renamed or failed line
    std::map<std::string, std::string> renamed;
    std::set<std::string> lost;
    bool salvageHint;
  };
  const Case cases[] = {
      {"names",
       {{2178296, "passwd", "fstab"},       // repeats the first entry of /etc
        {2178304, "hostname", "fstab~2"},  // a sound name, kept, that the repeat's first choice would take
        {2178312, "group", ""},
        {2177228, "todo.md", "a/b"},
        {2177916, "today", ".."}},
       {"  renamed \"etc/\" as \"%00\"\n", "  renamed \"etc/fstab\" as \"fstab~3\"\n",
        "  renamed \"home/user/a/b\" as \"a%2Fb\"\n", "  renamed \"usr/bin/..\" as \"%2E%2E\"\n"},
       {{"/etc/group", "/etc/%00"},
        {"/etc/hostname", "/etc/fstab~2"},
        {"/etc/passwd", "/etc/fstab~3"},
        {"/home/user/todo.md", "/home/user/a%2Fb"},
        {"/usr/bin/today", "/usr/bin/%2E%2E"}},
       {},
       false},
      {"stat data",
       {{2208548, "", "\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff"}},
       {"  failed etc/fstab: damaged"},
       {},
       {"/etc/fstab"},
       true},
  };
  const auto manifest = ReadManifest(FixturePath("sample.manifest"));
  auto sound = test::OpenFixtureVolume(FixturePath("sample.img"));
  ASSERT_NE(sound, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string bytes = ReadWholeFile(FixturePath("sample.img"));
    for (const Patch& p : c.patches) {
      if (!p.was.empty()) {
        ASSERT_EQ(bytes.compare(p.at, p.was.size(), p.was), 0) << p.was;
      }
      std::string now = p.now;
      now.resize(std::max(p.was.size(), p.now.size()), '\0');
      bytes.replace(p.at, now.size(), now);
    }
    const std::string image = dir / "damaged.img";
    std::ofstream(image, std::ios::binary) << bytes;

    const ToolRun copy = RunTool({"copy", image, "/", dir / "copy"});
    const ToolRun tar = RunTool({"tar", image, "-f", dir / "all.tar"});
    ASSERT_EQ(mkdir((dir / "x").c_str(), 0755), 0);
    ASSERT_EQ(std::system(("tar -C '" + (dir / "x") + "' -xpf '" + (dir / "all.tar") + "'").c_str()), 0);
    for (const ToolRun* run : {&copy, &tar}) {
      EXPECT_EQ(run->status, 1) << run->err;
      size_t named = 0;
      for (const std::string& line : c.says) {
        const size_t at = run->err.find(line);
        EXPECT_NE(at, std::string::npos) << line << "\n" << run->err;
        EXPECT_EQ(run->err.find(line, at + 1), std::string::npos) << line << "\n" << run->err;
        ++named;
      }
      size_t lines = 0;
      for (const char* kind : {"\n  renamed ", "\n  failed "})
        for (size_t at = 0; (at = ("\n" + run->err).find(kind, at)) != std::string::npos; ++at) ++lines;
      EXPECT_EQ(lines, named) << run->err;
      EXPECT_EQ(run->err.find("--salvage") != std::string::npos, c.salvageHint) << run->err;
    }
    const TreeCheck check{true, geteuid() == 0, true};
    ExpectTreeEquals(dir / "copy", manifest, *sound, check, {c.renamed, c.lost});
    ExpectTreeEquals(dir / "x", manifest, *sound, check, {c.renamed, c.lost});
    size_t beside = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
      const std::string name = e.path().filename().string();
      beside += name != "copy" && name != "x" && name != "all.tar" && name != "damaged.img";
    }
    EXPECT_EQ(beside, 0u);
  }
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

// sample.img whose super block names the super block itself as the root:
// still a ReiserFS partition; the plain open refuses it with the hint, and
// salvage finds every file by the scan.
TEST(ToolDamage, SalvageReadsPastAnImpossibleRootPointer) {
  TempDir dir;
  std::string bytes = ReadWholeFile(FixturePath("sample.img"));
  const char root[4] = {16, 0, 0, 0};
  std::copy(root, root + 4, bytes.begin() + 65536 + 8);
  const std::string image = dir / "root-pointer.img";
  std::ofstream(image, std::ios::binary) << bytes;

  ToolRun run = RunTool({"copy", image, "/", dir / "plain"});
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(run.err.find("not a ReiserFS partition"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("copy --salvage"), std::string::npos) << run.err;

  run = RunTool({"copy", "--salvage", "-q", image, "/", dir / "saved"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("salvage: the super block is damaged: impossible root block"), std::string::npos) << run.err;
  for (const ManifestEntry& e : ReadManifest(FixturePath("sample.manifest"))) {
    if (e.type != 'f') continue;
    const std::string copied = ReadWholeFile(dir / "saved" + e.path);
    EXPECT_EQ(Sha256Hex(copied.data(), copied.size()), e.sha256) << e.path;
  }
}

}  // namespace
}  // namespace pelidor::test
