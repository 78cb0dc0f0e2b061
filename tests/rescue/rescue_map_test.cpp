// The mapfile parser, as the imaging tool writes mapfiles and as users may
// edit them: each row a mapfile, what it parses to or the line it is
// refused at.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "fixtures.h"
#include "io/rescue_map.h"

namespace pelidor {
namespace {

using S = RescueStatus;

// Renders a list as one string, so a single EXPECT_EQ compares positions, sizes, statuses and
// order at once and a failure prints both lists. Position 4096 with size 512 becomes "4096+512",
// then the status as a character, then a space. An empty list gives "".
std::string Text(const std::vector<RescueArea>& areas) {
  std::string text;
  for (const RescueArea& a : areas)
    text += std::to_string(a.position) + "+" + std::to_string(a.size) + static_cast<char>(a.status) + " ";
  return text;
}

constexpr const char* kHeader =
    "# Mapfile. Created by GNU ddrescue version 1.27\n"
    "# Command line: ddrescue -q /mnt/failing/disk.img disk.img disk.map\n"
    "# Start time:   2027-01-01 23:10:05\n"
    "# Current time: 2027-01-01 23:10:07\n"
    "# Finished\n"
    "# current_pos  current_status  current_pass\n";

struct ParsedRow {
  const char* what;
  std::string text;
  // What Areas() returns, in file order: a gap in the mapfile adds no entry, and an area of size
  // zero leaves none.
  std::vector<RescueArea> areas;
};

TEST(RescueMapParse, AcceptsWhatTheImagingToolWrites) {
  // A leading zero means octal: 020000 is 2 * 8^4 = 8192, exactly where the area 4096 + 0x1000
  // ends, so that row has neither gap nor overlap.
  const std::vector<ParsedRow> rows = {
      {"every area status, hexadecimal as written",
       std::string(kHeader) +
           "0x00003000     +               1\n"
           "#      pos        size  status\n"
           "0x00000000  0x00001000  +\n"
           "0x00001000  0x00000200  -\n"
           "0x00001200  0x00000E00  /\n"
           "0x00002000  0x00001000  *\n"
           "0x00003000  0x00001000  ?\n",
       {{0, 4096, S::Finished}, {4096, 512, S::Bad}, {4608, 3584, S::NonScraped}, {8192, 4096, S::NonTrimmed},
        {12288, 4096, S::NonTried}}},
      {"decimal, octal and lower-case hexadecimal, tabs, CR LF, comments after the fields",
       "0 ? 1\r\n0\t4096\t+  # the first block\r\n4096 0x1000 -\r\n020000 0x1000 +\r\n",
       {{0, 4096, S::Finished}, {4096, 4096, S::Bad}, {4096 * 2, 4096, S::Finished}}},
      {"every run status in the status line, one without a pass (older versions)",
       "0x0 F\n0 512 +\n", {{0, 512, S::Finished}}},
      {"status G", "0x200 G 3\n0 512 +\n", {{0, 512, S::Finished}}},
      {"status *", "0x200 * 2\n0 512 *\n", {{0, 512, S::NonTrimmed}}},
      {"status /", "0x200 / 3\n0 512 /\n", {{0, 512, S::NonScraped}}},
      {"status -", "0x200 - 4\n0 512 -\n", {{0, 512, S::Bad}}},
      {"status ?", "0x200 ? 1\n0 512 ?\n", {{0, 512, S::NonTried}}},
      {"blank lines, no newline after the last line", "\n0 + 1\n\n0 512 +", {{0, 512, S::Finished}}},
      {"only a status line: nothing read yet", std::string(kHeader) + "0x00000000 ? 1\n", {}},
      {"a gap between areas, an area of size zero", "0 + 1\n0 512 +\n0x400 0 -\n0x400 512 +\n",
       {{0, 512, S::Finished}, {1024, 512, S::Finished}}},
  };
  for (const ParsedRow& row : rows) {
    std::string error;
    Result<RescueMap> map = RescueMap::Parse(row.text, &error);
    // Stops the test at the first refused row, because the next line dereferences the map.
    ASSERT_TRUE(map) << row.what << ": " << error;
    EXPECT_EQ(Text(map->Areas()), Text(row.areas)) << row.what;
  }
}

struct RefusedRow {
  const char* what;
  // Holds its own length, since the last row contains NUL bytes that a plain C string would end
  // at.
  std::string text;
  // The whole message, compared exactly, so rewording one in the parser means changing it here
  // too.
  std::string error;
};

TEST(RescueMapParse, RefusesWhatItCannotTrustNamingTheLine) {
  const std::string status = std::string(kHeader) + "0x00002000 + 1\n";  // lines 1-7
  // An area may start no lower than the previous one's end: 0xE00 is below 0 + 0x1000, and 0x0 is
  // below 0x1000 + 0x1000 = 0x2000. Numbers must fit 64 bits, and so must an area's end:
  // 0xFFFFFFFFFFFFFF00 + 0x200 would be 2^64 + 0x100. 09 fails because the leading zero makes it
  // octal. F is accepted as a run status but not as an area status.
  const std::vector<RefusedRow> rows = {
      {"a truncated area line", status + "0x0 0x1000 +\n0x1000 0x1000\n",
       "mapfile line 9: expected \"position size status\""},
      {"an area cut inside a number", status + "0x0 0x1000 +\n0x1000 0x10", "mapfile line 9: expected \"position size status\""},
      {"overlap", status + "0x0 0x1000 +\n0xE00 0x1000 -\n",
       "mapfile line 9: the area at 0xE00 overlaps the one on line 8 (or comes before it), which ends at 0x1000"},
      {"out of order", status + "0x1000 0x1000 +\n0x0 0x1000 -\n",
       "mapfile line 9: the area at 0x0 overlaps the one on line 8 (or comes before it), which ends at 0x2000"},
      {"an unknown area status", status + "0x0 0x1000 F\n", "mapfile line 8: not an area status (one of + ? * / -): F"},
      {"a status of two characters", status + "0x0 0x1000 ++\n", "mapfile line 8: not an area status (one of + ? * / -): ++"},
      {"a negative size", status + "0x0 -512 +\n", "mapfile line 8: not a size: -512"},
      {"a digit outside its base", status + "0x0 09 +\n", "mapfile line 8: not a size: 09"},
      {"hexadecimal without digits", status + "0x 512 +\n", "mapfile line 8: not a position: 0x"},
      {"a position past 64 bits", status + "0x10000000000000000 512 +\n",
       "mapfile line 8: not a position: 0x10000000000000000"},
      {"an area past the largest position", status + "0xFFFFFFFFFFFFFF00 0x200 +\n",
       "mapfile line 8: the area runs past the largest position"},
      {"a word too many", status + "0x0 0x1000 + 7\n", "mapfile line 8: expected \"position size status\""},
      {"a status line with an area status", "0 X 1\n", "mapfile line 1: not a run status (one of ? * / - F G +): X"},
      {"a status line with a bad pass", "0 + one\n", "mapfile line 1: not a pass number: one"},
      {"an area line where the status line belongs", "0x0 0x1000 + 1\n",
       "mapfile line 1: expected the status line \"position status [pass]\""},
      {"comments only", kHeader, "mapfile: no status line (current position and status)"},
      {"empty", "", "mapfile: no status line (current position and status)"},
      {"an image named by mistake", std::string("\x1f\x8b\x08\0\0\0", 6) + "\n", "mapfile line 1: expected the status line \"position status [pass]\""},
  };
  for (const RefusedRow& row : rows) {
    // Fresh for each row, so a message left by the previous row cannot satisfy the comparison
    // below.
    std::string error;
    Result<RescueMap> map = RescueMap::Parse(row.text, &error);
    ASSERT_FALSE(map) << row.what;
    EXPECT_EQ(map.error(), Error::Invalid) << row.what;
    EXPECT_EQ(error, row.error) << row.what;
  }
}

TEST(RescueMapQuery, FinishedOnlyWhereEveryByteIsPlus) {
  std::string error;
  // 0-4K read, 4K-4.5K bad, a gap to 8K, 8K-12K read; nothing past 12K.
  Result<RescueMap> map = RescueMap::Parse("0 + 1\n0 0x1000 +\n0x1000 0x200 -\n0x2000 0x1000 +\n", &error);
  ASSERT_TRUE(map) << error;
  struct Row {
    uint64_t position, length;
    bool finished;
  };
  // Ranges are half open: 4095 with length 2 takes in byte 4096, the first bad one, while length 1
  // stops before it. Length 0 holds even at a bad position, as there is no byte to be unfinished.
  // In the last row position + length wraps round to 89, which would look like an end inside the
  // first area, yet the answer must be false.
  for (const Row& r : std::vector<Row>{{0, 4096, true},
                                       {4095, 1, true},
                                       {4095, 2, false},
                                       {4096, 0, true},
                                       {5000, 1, false},  // in the gap
                                       {8192, 4096, true},
                                       {4096 * 2 - 1, 2, false},
                                       {0, 12288, false},
                                       {12287, 1, true},
                                       {12287, 2, false},  // past the last area: never read
                                       {1u << 30, 512, false},
                                       {UINT64_MAX - 10, 100, false}})
    EXPECT_EQ(map->AllFinished(r.position, r.length), r.finished) << r.position << "+" << r.length;
  EXPECT_EQ(map->StatusAt(0), S::Finished);
  EXPECT_EQ(map->StatusAt(4096), S::Bad);
  // 0x1000 + 0x200 = 4608 is the first byte of the gap. Bytes no area covers count as not tried,
  // in a gap as well as past the end.
  EXPECT_EQ(map->StatusAt(4608), S::NonTried);
  EXPECT_EQ(map->StatusAt(12288), S::NonTried);
  EXPECT_EQ(map->End(), 12288u);
  // The query covers 4000 to 14000 without holes, unlike Areas(). The first area is clipped to
  // 4096 - 4000 = 96 bytes, the gap becomes a piece of 8192 - 4608 = 3584, and the tail past the
  // last area is 14000 - 12288 = 1712.
  EXPECT_EQ(Text(map->AreasIn(4000, 10000)),
            Text({{4000, 96, S::Finished}, {4096, 512, S::Bad}, {4608, 3584, S::NonTried}, {8192, 4096, S::Finished},
                  {12288, 1712, S::NonTried}}));
  EXPECT_EQ(Text(map->AreasIn(100, 10)), Text({{100, 10, S::Finished}}));
  // A query of no length yields no piece at all, not one of size zero.
  EXPECT_EQ(Text(map->AreasIn(0, 0)), "");
}

TEST(RescueMapLoad, ReadsAFileAndSaysWhyOneDoesNot) {
  const std::string dir = testing::TempDir();
  const std::string path = dir + "/rescue_map_test.map";
  {
    // The inner scope closes the stream, so everything is flushed to disk before Load opens the
    // file.
    std::ofstream out(path, std::ios::binary);
    out << kHeader << "0x1000 + 1\n";
    // Long enough to cross the pieces the file is read in.
    for (uint64_t i = 0; i < 20000; ++i) out << "0x" << std::hex << i * 1024 << " 0x400 " << (i % 2 ? '-' : '+') << "\n";
  }
  std::string error;
  Result<RescueMap> map = RescueMap::Load(path, &error);
  ASSERT_TRUE(map) << error;
  EXPECT_EQ(map->Areas().size(), 20000u);
  // The last area has an odd index, 19999, and so was written with '-'.
  EXPECT_EQ(map->StatusAt(19999 * 1024), S::Bad);
  EXPECT_EQ(map->CurrentPosition(), 0x1000u);
  EXPECT_EQ(map->CurrentStatus(), '+');

  {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << "0x0 0x400 +\n";
  }
  map = RescueMap::Load(path, &error);
  ASSERT_FALSE(map);
  // rfind with position 0 can match only at the start, making this a prefix check.
  EXPECT_EQ(error.rfind("mapfile line 20008: the area at 0x0 overlaps", 0), 0u) << error;

  map = RescueMap::Load(dir + "/no-such.map", &error);
  ASSERT_FALSE(map);
  // A missing file has its own error, apart from the Invalid of refused text, and its message
  // names the path instead of a line.
  EXPECT_EQ(map.error(), Error::NotFound);
  EXPECT_EQ(error, "mapfile " + dir + "/no-such.map: no such file");

  // An image named by mistake is refused at its first line, not read whole.
  map = RescueMap::Load(test::FixturePath("sample.img"), &error);
  ASSERT_FALSE(map);
  EXPECT_EQ(error.rfind("mapfile line 1: ", 0), 0u) << error;
  std::remove(path.c_str());
}

}  // namespace
}  // namespace pelidor
