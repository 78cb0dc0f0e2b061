// What the programs say about the journal: the one line of the replay, the
// fallback to the tree as last written (copy and tar fail), and a partition
// named wrongly.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>

#include "fixtures.h"
#include "run.h"

namespace pelidor::test {
namespace {

constexpr uint32_t kBlock = 4096;

uint32_t Word(const std::string& bytes, size_t at) {
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data() + at);
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void Zero(std::string& bytes, uint32_t block) {
  bytes.replace(uint64_t{block} * kBlock, kBlock, kBlock, '\0');
}

std::string Write(const TempDir& dir, const std::string& name, const std::string& bytes) {
  std::ofstream(dir / name, std::ios::binary) << bytes;
  return dir / name;
}

// journal-small.img with the newest logged copy of the replayed tree's root
// zeroed: the replayed tree does not open, the disk as last written does.
// The logged blocks come from the fixture's record of its transactions
// ("trans ID MOUNT DESCRIPTION LENGTH COMMIT FLAGS HOME,HOME,...").
std::string ReplayedRootLost(const TempDir& dir) {
  std::string bytes = ReadWholeFile(FixturePath("journal-small.img"));
  std::istringstream journal(ReadWholeFile(FixturePath("journal-small.journal")));
  std::map<uint32_t, uint32_t> newest;  // home block -> logged block
  std::string line;
  while (std::getline(journal, line)) {
    std::istringstream fields(line);
    std::string word, homes;
    uint32_t id, mount, description, length, commit, flags;
    if (!(fields >> word) || word != "trans") continue;
    fields >> id >> mount >> description >> length >> commit >> flags >> homes;
    std::istringstream list(homes);
    uint32_t i = 0;
    for (std::string home; std::getline(list, home, ','); ++i) newest[std::stoul(home)] = description + 1 + i;
  }
  const uint32_t superHome = 65536 / kBlock;
  EXPECT_EQ(newest.count(superHome), 1u) << "the fixture's journal logs its super block";
  const uint32_t root = Word(bytes, uint64_t{newest[superHome]} * kBlock + 8);
  EXPECT_EQ(newest.count(root), 1u) << "the fixture's journal logs its root";
  Zero(bytes, newest[root]);
  return Write(dir, "replayed-root-lost.img", bytes);
}

TEST(ToolJournal, ReplayIsSaidInOneLine) {
  const std::string image = FixturePath("journal-small.img");
  const std::string line = "journal: 15 transactions replayed in memory\n";
  TempDir dir;
  const std::vector<std::vector<std::string>> commands = {
      {"ls", image, "/"},
      {"copy", "-q", image, "/", dir / "copy"},
      {"tar", "-q", image, "-f", dir / "all.tar"},
  };
  for (const auto& args : commands) {
    const ToolRun run = RunTool(args);
    EXPECT_EQ(run.status, 0) << args[0] << ": " << run.err;
    EXPECT_EQ(run.err, line) << args[0];
  }
  // Nothing about a clean journal, nor with replay off.
  EXPECT_EQ(RunTool({"ls", FixturePath("sample.img"), "/"}).err, "");
  EXPECT_EQ(RunTool({"ls", image, "/"}, {{"PELIDOR_NO_REPLAY", "1"}}).err.find("replayed"), std::string::npos);
}

TEST(ToolJournal, ReplayedTreeThatDoesNotOpenFailsCopyAndTar) {
  TempDir dir;
  const std::string image = ReplayedRootLost(dir);
  const std::string said = "journal: the tree with 15 transactions replayed does not open; read without replay, "
                           "as the partition was last written\n";

  ToolRun run = RunTool({"copy", "-q", image, "/", dir / "copy"});
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(run.err.rfind(said, 0), 0u) << run.err;
  EXPECT_NE(run.err.find("as it was last written, not as it stood at the crash"), std::string::npos) << run.err;
  // What it carried off is the tree before the crash, whole.
  EXPECT_FALSE(ReadWholeFile(dir / "copy/etc/fstab").empty());

  run = RunTool({"tar", "-q", image, "-f", dir / "all.tar"});
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(run.err.rfind(said, 0), 0u) << run.err;

  run = RunTool({"ls", image, "/"});
  EXPECT_EQ(run.status, 0) << "ls shows what is there: " << run.err;
  EXPECT_EQ(run.err, said);

  run = RunTool({"list", "--json"}, {{"PELIDOR_DISKS", image}});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("\"state\": \"journal damaged\""), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\"fellBack\": true"), std::string::npos) << run.out;

  // Without replay asked for, nothing fell back.
  run = RunTool({"copy", "-q", image, "/", dir / "as-written"}, {{"PELIDOR_NO_REPLAY", "1"}});
  EXPECT_EQ(run.status, 0) << run.err;
}

// A name that is not a partition: what it is instead.
TEST(ToolJournal, NamesThatAreNoPartition) {
  TempDir dir;
  const std::string disk = FixturePath("disk-mbr.img");
  const std::string gzip = Write(dir, "packed.img", std::string("\x1f\x8b\x08\x00", 4) + std::string(1000, 'x'));
  struct Case {
    std::string name, says;
  };
  const Case cases[] = {
      {disk, disk + ": has partitions " + disk + "#2, " + disk + "#5"},
      {disk + "#9", disk + "#9: no such partition; " + disk + " has " + disk + "#2, " + disk + "#5"},
      {dir.path(), dir.path() + ": is a directory"},
      {gzip, gzip + ": is compressed (gzip): decompress it first"},
      {dir / "missing.img", dir / "missing.img: no such file"},
      {dir / "missing.img#2", dir / "missing.img#2: no such file"},
  };
  for (const Case& c : cases) {
    const ToolRun run = RunTool({"ls", c.name, "/"});
    EXPECT_EQ(run.status, 1) << c.name;
    EXPECT_EQ(run.err, "pelidor: " + c.says + "\n");
  }
}

}  // namespace
}  // namespace pelidor::test
