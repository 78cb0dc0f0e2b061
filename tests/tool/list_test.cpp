// pelidor list against blkid's view of the same partitions, in text and JSON.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>

#include "fixtures.h"
#include "run.h"

namespace pelidor::test {
namespace {

// blkid's KEY=value lines for the partition at `offset` bytes into `image`.
std::map<std::string, std::string> Blkid(const std::string& image, uint64_t offset) {
  // The -p switch probes the image directly instead of using blkid's cache, and -O makes the probe
  // start at the partition, so a whole-disk image needs no loop device. The single quotes keep a
  // path with spaces as one argument.
  const std::string command = "blkid -p -o export -O " + std::to_string(offset) + " '" + image + "'";
  std::map<std::string, std::string> values;
  FILE* pipe = popen(command.c_str(), "r");
  // A pipe that cannot be opened gives an empty map, the same as a blkid that prints nothing; the
  // caller's check of TYPE turns both into a test failure.
  if (pipe == nullptr) return values;
  char line[512];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    std::string text = line;
    // fgets keeps the line's newline, which would otherwise end up in the value and spoil the
    // comparisons.
    if (!text.empty() && text.back() == '\n') text.pop_back();
    const size_t eq = text.find('=');
    // The split is at the first equals sign, so a label that itself holds one stays whole in the
    // value.
    if (eq != std::string::npos) values[text.substr(0, eq)] = text.substr(eq + 1);
  }
  pclose(pipe);
  return values;
}

// The shell exits non-zero when it cannot find the program, so a zero status means blkid is there
// and runs.
bool HaveBlkid() { return std::system("blkid -V >/dev/null 2>&1") == 0; }

// Where a partition starts, in sectors of 512 bytes, and the format that list must print for it.
// The part is appended to the image's path to give the name list uses.
struct Partition {
  const char* image;
  const char* part;
  uint64_t sector;
  const char* format;
};
// The order matters: the expected JSON rows are built in this order and compared as one string, so
// it must follow the order in PELIDOR_DISKS and, within a disk, the order in which list prints the
// partitions.
const Partition kDisks[] = {
    {"disk-mbr.img", "#2", 10240, "3.6"},
    {"disk-mbr.img", "#5", 18432, "3.5"},
    {"disk-gpt.img", "#1", 2048, "3.6"},
    {"disk-gpt.img", "#3", 24576, "3.6"},
};

TEST(ToolList, LabelsAndUuidsAsBlkidSeesThem) {
  if (!HaveBlkid()) GTEST_SKIP() << "blkid is not installed";
  const std::string mbr = FixturePath("disk-mbr.img"), gpt = FixturePath("disk-gpt.img");
  const ToolRun text = RunTool({"list"}, {{"PELIDOR_DISKS", mbr + ":" + gpt}});
  ASSERT_EQ(text.status, 0) << text.err;
  const ToolRun json = RunTool({"list", "--json"}, {{"PELIDOR_DISKS", mbr + ":" + gpt}});
  ASSERT_EQ(json.status, 0) << json.err;

  // The JSON through Python's parser, one "name|format|label|uuid" line per partition.
  TempDir dir;
  std::ofstream(dir / "list.json") << json.out;
  // The newline inside the quoted program is needed because Python takes no for loop after a
  // semicolon. A key missing from the JSON raises an error and so a non-zero exit, while a null
  // prints as None.
  const std::string script = "python3 -c 'import json,sys\nfor p in json.load(open(sys.argv[1])): "
                             "print(\"|\".join(str(p[k]) for k in (\"name\",\"format\",\"label\",\"uuid\",\"blockSize\")))' " +
                             dir / "list.json" + " > " + dir / "rows";
  ASSERT_EQ(std::system(script.c_str()), 0) << json.out;
  const std::string rows = ReadWholeFile(dir / "rows");

  std::string expectedRows;
  for (const Partition& p : kDisks) {
    const std::string name = FixturePath(p.image) + p.part;
    // Sectors become bytes here: 10240 * 512 = 5242880 for the first partition.
    auto blkid = Blkid(FixturePath(p.image), p.sector * 512);
    // This stops the test early if the sector in the table is wrong or blkid gave nothing, before
    // empty values are taken for expectations.
    ASSERT_EQ(blkid["TYPE"], "reiserfs") << name;
    // blkid leaves out a key it has no value for. The empty string stands for that here and is
    // expected as (none) in the text and as null in the JSON.
    const std::string label = blkid.count("LABEL") ? blkid["LABEL"] : "", uuid = blkid.count("UUID") ? blkid["UUID"] : "";
    // The newline after the name keeps a longer name with the same beginning from matching.
    const size_t block = text.out.find(name + "\n");
    ASSERT_NE(block, std::string::npos) << text.out;
    // A blank line ends a partition's block, so the checks below cannot be met by a neighbour's
    // lines. With no blank line after it, the length is huge and substr stops at the end of the
    // text.
    const std::string mine = text.out.substr(block, text.out.find("\n\n", block) - block);
    EXPECT_NE(mine.find("label:      " + (label.empty() ? "(none)" : label) + "\n"), std::string::npos) << mine;
    EXPECT_NE(mine.find("uuid:       " + (uuid.empty() ? "(none)" : uuid) + "\n"), std::string::npos) << mine;
    EXPECT_NE(mine.find(std::string("format:     ") + p.format + "\n"), std::string::npos) << mine;
    EXPECT_NE(mine.find("block size: " + blkid["BLOCK_SIZE"] + "\n"), std::string::npos) << mine;
    expectedRows += name + "|" + p.format + "|" + (label.empty() ? "None" : label) + "|" +
                    (uuid.empty() ? "None" : uuid) + "|" + blkid["BLOCK_SIZE"] + "\n";
  }
  // Comparing the whole text also catches a partition too many, one missing or a changed order.
  EXPECT_EQ(rows, expectedRows);
}

TEST(ToolList, SizesAndUsage) {
  const std::string sample = FixturePath("sample.img");
  const ToolRun run = RunTool({"list"}, {{"PELIDOR_DISKS", sample}});
  ASSERT_EQ(run.status, 0) << run.err;
  // The size and the block count belong together: 640 blocks of 4096 bytes are 2621440 bytes.
  EXPECT_NE(run.out.find("size:       2621440 bytes\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("hash:       r5 recorded"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("of 640\n"), std::string::npos) << run.out;
}

// The hash as recorded and as the names show it, and the journal's replay,
// against what the fixtures were made with (the hash given to the maker,
// the transactions the kernel replayed).
TEST(ToolList, HashAndJournal) {
  struct Case {
    const char* image;
    const char* hash;
    const char* journalFile;  // the replay the kernel saw, or nullptr: clean
  };
  const Case cases[] = {
      {"sample.img", "r5", nullptr},
      {"tea-3.6.img", "tea", nullptr},
      {"collide-tea.img", "tea", nullptr},
      {"journal-small.img", "r5", "journal-small.journal"},
      {"journal-wrap.img", "r5", "journal-wrap.journal"},
  };
  for (const Case& c : cases) {
    const ToolRun run = RunTool({"list", "--json"}, {{"PELIDOR_DISKS", FixturePath(c.image)}});
    ASSERT_EQ(run.status, 0) << c.image << ": " << run.err;
    // Both keys are looked for as one piece, so the recorded and the detected hash must agree and
    // stand side by side in this order.
    const std::string hash = std::string("\"hashRecorded\": \"") + c.hash + "\", \"hashDetected\": \"" + c.hash + "\"";
    EXPECT_NE(run.out.find(hash), std::string::npos) << run.out;
    std::string transactions = "0";
    if (c.journalFile != nullptr) {
      const std::string journal = ReadWholeFile(FixturePath(c.journalFile));
      const size_t at = journal.find("replayable_transactions\t");
      ASSERT_NE(at, std::string::npos) << c.journalFile;
      // 24 is the length of the key with its tab. For a value of 15 the newline lies at at + 26,
      // which leaves a length of 2.
      transactions = journal.substr(at + 24, journal.find('\n', at) - at - 24);
    }
    // The comma closes the number, so an expected 15 does not match 150.
    EXPECT_NE(run.out.find("\"journal\": {\"transactions\": " + transactions + ","), std::string::npos)
        << c.image << " replays " << transactions << ": " << run.out;
    EXPECT_NE(run.out.find("\"endedNormally\": true"), std::string::npos) << run.out;
  }
  const ToolRun text = RunTool({"list"}, {{"PELIDOR_DISKS", FixturePath("journal-small.img")}});
  EXPECT_NE(text.out.find("hash:       r5 recorded, r5 detected\n"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("journal:    15 transactions ("), std::string::npos) << text.out;

  // With replay off, how many committed transactions were left as they are.
  const std::map<std::string, std::string> off = {{"PELIDOR_DISKS", FixturePath("journal-small.img")},
                                                  {"PELIDOR_NO_REPLAY", "1"}};
  const ToolRun unreplayed = RunTool({"list"}, off);
  EXPECT_EQ(unreplayed.status, 0) << unreplayed.err;
  EXPECT_NE(unreplayed.out.find("journal:    not replayed (PELIDOR_NO_REPLAY): 15 committed transactions left "
                                "unreplayed\n"),
            std::string::npos)
      << unreplayed.out;
  const ToolRun unreplayedJson = RunTool({"list", "--json"}, off);
  EXPECT_NE(unreplayedJson.out.find("\"transactions\": 0,"), std::string::npos) << unreplayedJson.out;
  // The closing brace ends the number and also requires this key to be the last in the journal
  // object.
  EXPECT_NE(unreplayedJson.out.find("\"unreplayed\": 15}"), std::string::npos) << unreplayedJson.out;
  EXPECT_NE(RunTool({"list", "--json"}, {{"PELIDOR_DISKS", FixturePath("journal-small.img")}})
                .out.find("\"unreplayed\": 0}"),
            std::string::npos);
}

// A partition whose tree does not open is listed with what its super block
// says and a state, and does not fail list; what cannot be read is null.
TEST(ToolList, DamagedPartitionsAreListedWithTheirState) {
  TempDir dir;
  std::string bytes = ReadWholeFile(FixturePath("sample.img"));
  // The bytes are read as unsigned, since a plain char of 0x80 or more could turn negative and
  // spoil the shifts below.
  const auto* word = reinterpret_cast<const uint8_t*>(bytes.data() + 65536 + 8);
  // The super block starts at byte 65536 and holds the root's block number at offset 8, lowest
  // byte first. The top byte is widened before its shift so that it cannot reach the sign bit of
  // an int.
  const size_t root = word[0] | word[1] << 8 | word[2] << 16 | size_t{word[3]} << 24;
  // Only the root block is cleared; the super block stays intact, so its facts can still be
  // listed.
  std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(root * 4096), 4096, '\0');
  const std::string lost = dir / "root-zeroed.img";
  std::ofstream(lost, std::ios::binary) << bytes;
  const std::string sound = FixturePath("sample.img");

  const ToolRun json = RunTool({"list", "--json"}, {{"PELIDOR_DISKS", lost + ":" + sound}});
  ASSERT_EQ(json.status, 0) << json.err;
  std::ofstream(dir / "list.json") << json.out;
  const std::string script =
      "python3 -c 'import json,sys\nfor p in json.load(open(sys.argv[1])): "
      "print(\"|\".join(str(v) for v in (p[\"state\"],p[\"format\"],p[\"label\"],p[\"uuid\"],p[\"size\"],"
      "p[\"blocks\"],p[\"hashDetected\"],p[\"journal\"][\"transactions\"])))' " +
      dir / "list.json" + " > " + dir / "rows";
  ASSERT_EQ(std::system(script.c_str()), 0) << json.out;
  // Both rows share these facts because they come from the super block. Only the state, the
  // detected hash and the transactions differ, and for the damaged tree the last two are None, not
  // 0.
  const std::string facts = "3.6|sample|5a3e0c1d-0000-4000-8000-000000000001|2621440|640|";
  EXPECT_EQ(ReadWholeFile(dir / "rows"), "tree damaged|" + facts + "None|None\n" + "sound|" + facts + "r5|0\n");

  const ToolRun text = RunTool({"list"}, {{"PELIDOR_DISKS", lost}});
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_NE(text.out.find(lost + "\n  state:      tree damaged\n"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("  label:      sample\n"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("  journal:    (unknown)\n"), std::string::npos) << text.out;
}

TEST(ToolList, NothingFoundAndPlacesThatDoNotOpen) {
  ToolRun run = RunTool({"list", "--json"}, {{"PELIDOR_DISKS", ""}});
  EXPECT_EQ(run.status, 0);
  // Standard output stays valid JSON even with nothing to list, because the notice goes to
  // standard error.
  EXPECT_EQ(run.out, "[]\n");
  EXPECT_NE(run.err.find("no ReiserFS partition found"), std::string::npos) << run.err;
  run = RunTool({"list"}, {{"PELIDOR_DISKS", ""}});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");

  TempDir dir;
  const std::string missing = dir / "gone.img";
  run = RunTool({"list"}, {{"PELIDOR_DISKS", missing + ":" + FixturePath("sample.img")}});
  EXPECT_EQ(run.status, 1) << "a named place is missing";
  EXPECT_NE(run.err.find(missing + ": no such file or device"), std::string::npos) << run.err;
  EXPECT_NE(run.out.find(FixturePath("sample.img") + "\n"), std::string::npos) << "the rest is still listed";

  // A folder or a compressed image named as a disk is said, and fails.
  std::ofstream(dir / "packed.img", std::ios::binary) << std::string("\x1f\x8b\x08\x00", 4) << std::string(600, 'x');
  // Both places are named in one run, so the first failure must not keep the second from being
  // reported. The slash binds tighter than the plus, so the file name is joined to the folder
  // first.
  run = RunTool({"list"}, {{"PELIDOR_DISKS", dir.path() + ":" + dir / "packed.img"}});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find(dir.path() + ": is a directory\n"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find(dir / "packed.img: is compressed (gzip): decompress it first\n"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace pelidor::test
