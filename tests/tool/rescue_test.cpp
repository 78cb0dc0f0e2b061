// The rescue loop with the real GNU ddrescue: from an image that holds
// nothing, `pelidor plan` and `ddrescue --domain-mapfile` in turn until the
// plan stops growing. What the rounds read is checked against an
// independent map of the fixture (fuzz/tools), never against the library.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "fixtures.h"
#include "io/byte_source.h"
#include "io/rescue_map.h"
#include "manifest.h"
#include "run.h"
#include "tools/image_map.h"
#include "tree_check.h"

namespace pelidor::test {
namespace {

constexpr uint64_t kSector = 512;

int Shell(const std::string& command) { return std::system(command.c_str()); }

bool HaveDdrescue() { return Shell("command -v ddrescue >/dev/null 2>&1") == 0; }

uint64_t FileSize(const std::string& path) {
  std::ifstream file(path, std::ios::binary | std::ios::ate);
  return static_cast<uint64_t>(file.tellg());
}

RescueMap LoadMap(const std::string& path) {
  std::string error;
  Result<RescueMap> map = RescueMap::Load(path, &error);
  if (!map) throw std::runtime_error(path + ": " + error);
  return std::move(*map);
}

// A copy of a fixture image, the source ddrescue reads.
struct Rescue {
  TempDir dir;
  std::string source = dir / "disk.img";
  std::string image = dir / "rescue.img";
  std::string map = dir / "rescue.map";
  std::string domain = dir / "domain.map";

  explicit Rescue(const std::string& fixture) {
    std::ofstream(source, std::ios::binary) << std::ifstream(FixturePath(fixture), std::ios::binary).rdbuf();
    // The very start: an image of the disk's size that holds nothing, and
    // a mapfile that says so (ddrescue's generate mode over zeros).
    EXPECT_EQ(Shell("truncate -s " + std::to_string(FileSize(source)) + " " + image + " && ddrescue -q -G " + source +
                    " " + image + " " + map),
              0);
  }

  // Plan and ddrescue in turn until the plan stops growing; the rounds run.
  int Loop(const std::string& name, const std::vector<std::string>& options, std::string* lastNotes = nullptr) {
    std::string previous;
    bool complete = false;  // the last plan said that no further round adds anything
    for (int round = 1; round <= 16; ++round) {
      std::vector<std::string> args{"plan", "--mapfile", map};
      args.insert(args.end(), options.begin(), options.end());
      args.push_back(name);
      ToolRun run = RunTool(args);
      EXPECT_EQ(run.status, 0) << run.err;
      if (run.status != 0) return round;
      if (lastNotes != nullptr) *lastNotes = run.err;
      if (complete) {
        EXPECT_EQ(run.out, previous) << "round " << round << " grew after a plan said it was complete";
      }
      if (run.out == previous) {
        EXPECT_NE(run.err.find("nothing more to add"), std::string::npos) << run.err;
        return round;
      }
      complete = run.err.find("nothing more to add") != std::string::npos;
      if (!complete) {
        EXPECT_NE(run.err.find(": run ddrescue with this plan, then plan again"), std::string::npos)
            << "round " << round << ": " << run.err;
      }
      previous = run.out;
      std::ofstream(domain, std::ios::binary) << run.out;
      EXPECT_EQ(Shell("ddrescue -q --domain-mapfile=" + domain + " " + source + " " + image + " " + map), 0);
    }
    ADD_FAILURE() << "the plan did not stop growing";
    return 0;
  }
};

// The blocks of the file system's own structures and its tree, by the
// independent map: super block, bitmaps, journal area, every node.
std::set<uint32_t> MetadataBlocks(const fuzz::ImageMap& m) {
  std::set<uint32_t> blocks{static_cast<uint32_t>(m.superAt / m.blockSize)};
  const uint64_t per = uint64_t{m.blockSize} * 8;
  for (uint64_t i = 0; i * per < m.blockCount; ++i)
    blocks.insert(i == 0 ? static_cast<uint32_t>(m.superAt / m.blockSize) + 1 : static_cast<uint32_t>(i * per));
  for (uint32_t b = m.journalFirst; b <= m.journalFirst + m.journalSize; ++b) blocks.insert(b);
  for (const fuzz::MapNode& node : m.nodes()) blocks.insert(node.block);
  return blocks;
}

struct Partition {
  uint64_t offset;
  uint64_t length;
};

// Reads outside the file system's blocks that a plan may make: the table's
// sectors (MBR and the GPT copies at the ends of the disk, EBRs between
// partitions) and the two places a super block may lie at in each
// partition of the table.
bool TableSector(uint64_t at, uint64_t diskSize, const std::vector<Partition>& partitions) {
  if (at < 34 * kSector || at >= diskSize - 33 * kSector) return true;
  bool inPartition = false;
  for (const Partition& p : partitions) {
    for (uint64_t place : {p.offset + 8192, p.offset + 65536})
      if (at >= place && at < place + 4096) return true;
    if (at >= p.offset && at < p.offset + p.length) inPartition = true;
  }
  return !partitions.empty() && !inPartition;
}

// Every finished area lies in `allowed` blocks of the partition at
// `offset`, or is a table area; every block of `required` is finished.
void ExpectReadExactly(const RescueMap& map, uint64_t diskSize, const Partition& partition, uint32_t blockSize,
                       const std::function<bool(uint32_t)>& allowed, const std::set<uint32_t>& required,
                       const std::vector<Partition>& partitions) {
  uint64_t stray = 0;
  for (const RescueArea& area : map.Areas()) {
    if (area.status != RescueStatus::Finished) continue;
    for (uint64_t at = area.position; at < area.position + area.size; at += kSector) {
      const bool inside = at >= partition.offset && at < partition.offset + partition.length;
      if (inside && allowed(static_cast<uint32_t>((at - partition.offset) / blockSize))) continue;
      if (TableSector(at, diskSize, partitions)) continue;
      if (stray++ == 0) ADD_FAILURE() << "read at " << at << " (area " << area.position << "+" << area.size << ")";
    }
  }
  EXPECT_EQ(stray, 0u) << "sectors read that the plan should not have asked for";
  for (uint32_t b : required)
    EXPECT_TRUE(map.AllFinished(partition.offset + uint64_t{b} * blockSize, blockSize)) << "block " << b << " not read";
}

fuzz::ImageMap MapOf(const std::string& image, const Partition& p) {
  Result<SourcePtr> disk = OpenFileSource(image);
  if (!disk) throw std::runtime_error("cannot open " + image);
  std::optional<fuzz::ImageMap> map = fuzz::ImageMap::Load(MakeSliceSource(*disk, p.offset, p.length));
  if (!map) throw std::runtime_error("no map of " + image);
  return *map;
}

// Whether the original's bitmaps mark `block` used.
bool Used(const fuzz::ImageMap& m, uint32_t block) {
  const uint64_t per = uint64_t{m.blockSize} * 8;
  const uint32_t bitmap = block < per ? static_cast<uint32_t>(m.superAt / m.blockSize) + 1 : static_cast<uint32_t>(block / per * per);
  const std::vector<uint8_t> byte = m.Read(m.BlockAt(bitmap) + (block % per) / 8, 1);
  return (byte[0] >> (block % 8)) & 1;
}

struct LoopCase {
  const char* fixture;  // image
  const char* part;     // "" or "#N"
  Partition partition;  // where it lies in the image
  std::vector<Partition> table;
  const char* manifest;
};

const std::vector<LoopCase>& LoopCases() {
  static const std::vector<LoopCase> cases = {
      {"sample.img", "", {0, 2621440}, {}, "sample.manifest"},
      {"disk-mbr.img", "#5", {18432 * kSector, 6144 * kSector},
       {{2048 * kSector, 8192 * kSector}, {10240 * kSector, 6144 * kSector}, {18432 * kSector, 6144 * kSector},
        {26624 * kSector, 2048 * kSector}},
       "disk-mbr.p5.manifest"},
      {"disk-gpt.img", "#3", {24576 * kSector, 6144 * kSector},
       {{2048 * kSector, 6144 * kSector}, {8192 * kSector, 16384 * kSector}, {24576 * kSector, 6144 * kSector}},
       "disk-gpt.p3.manifest"},
  };
  return cases;
}

TEST(ToolRescue, MetadataRoundsReadTheMetadataOnly) {
  ASSERT_TRUE(HaveDdrescue()) << "GNU ddrescue is missing (scripts/ensure-deps test installs it)";
  for (const LoopCase& c : LoopCases()) {
    SCOPED_TRACE(c.fixture + std::string(c.part));
    Rescue rescue(c.fixture);
    EXPECT_GE(rescue.Loop(rescue.image + c.part, {}), 3) << "table or super block, then the tree, then no more";
    const fuzz::ImageMap m = MapOf(rescue.source, c.partition);
    const std::set<uint32_t> metadata = MetadataBlocks(m);
    ExpectReadExactly(LoadMap(rescue.map), FileSize(rescue.source), c.partition, m.blockSize,
                      [&](uint32_t b) { return metadata.count(b) != 0; }, metadata, c.table);
    // The tree reads whole from the image with its mapfile.
    ToolRun ls = RunTool({"ls", "-R", "--mapfile", rescue.map, rescue.image + c.part, "/"});
    EXPECT_EQ(ls.status, 0) << ls.err;
  }
}

TEST(ToolRescue, UsedRoundsReadNoFreeBlockAndTheImageEqualsTheManifest) {
  ASSERT_TRUE(HaveDdrescue());
  for (const LoopCase& c : LoopCases()) {
    SCOPED_TRACE(c.fixture + std::string(c.part));
    Rescue rescue(c.fixture);
    rescue.Loop(rescue.image + c.part, {"--what", "used"});
    const fuzz::ImageMap m = MapOf(rescue.source, c.partition);
    std::set<uint32_t> used;
    for (uint32_t b = 0; b < m.blockCount; ++b)
      if (Used(m, b)) used.insert(b);
    ExpectReadExactly(LoadMap(rescue.map), FileSize(rescue.source), c.partition, m.blockSize,
                      [&](uint32_t b) { return used.count(b) != 0; }, used, c.table);
    const std::string dest = rescue.dir / "copy";
    ToolRun copy = RunTool({"copy", "-q", "--mapfile", rescue.map, rescue.image + c.part, "/", dest});
    EXPECT_EQ(copy.status, 0) << copy.err;
    std::unique_ptr<Volume> original = OpenFixtureVolume(rescue.source + c.part);
    ASSERT_NE(original, nullptr);
    ExpectTreeEquals(dest, ReadManifest(FixturePath(c.manifest)), *original, TreeCheck{});
  }
}

TEST(ToolRescue, PathRoundsReadTheirFilesAndTheMetadata) {
  ASSERT_TRUE(HaveDdrescue());
  Rescue rescue("sample.img");
  rescue.Loop(rescue.image, {"--what", "/etc/fstab", "/usr/include"});
  const fuzz::ImageMap m = MapOf(rescue.source, {0, 2621440});
  std::set<uint32_t> wanted = MetadataBlocks(m);
  for (const char* path : {"/usr/include/stdio.h", "/etc/fstab"}) {
    auto key = m.Resolve(path);
    ASSERT_TRUE(key);
    for (const fuzz::MapItem& item : m.ItemsOf(key->first, key->second, fuzz::kIndirect)) {
      const std::vector<uint8_t> body = m.Read(item.bodyAt, item.length);
      for (size_t at = 0; at + 4 <= body.size(); at += 4)
        wanted.insert(uint32_t{body[at]} | uint32_t{body[at + 1]} << 8 | uint32_t{body[at + 2]} << 16 |
                      uint32_t{body[at + 3]} << 24);
    }
  }
  wanted.erase(0);
  ExpectReadExactly(LoadMap(rescue.map), FileSize(rescue.source), {0, 2621440}, m.blockSize,
                    [&](uint32_t b) { return wanted.count(b) != 0; }, wanted, {});
  ToolRun cat = RunTool({"cat", "--mapfile", rescue.map, rescue.image, "/usr/include/stdio.h", "/etc/fstab"});
  EXPECT_EQ(cat.status, 0) << cat.err;
  ToolRun original = RunTool({"cat", rescue.source, "/usr/include/stdio.h", "/etc/fstab"});
  EXPECT_EQ(cat.out, original.out);
}

// A data block ddrescue marked bad: the used rounds read everything else,
// and the image with its mapfile equals the manifest but for that file.
TEST(ToolRescue, UsedRoundsAroundABadBlockLeaveOnlyItsFile) {
  ASSERT_TRUE(HaveDdrescue());
  Rescue rescue("sample.img");
  const fuzz::ImageMap m = MapOf(rescue.source, {0, 2621440});
  auto key = m.Resolve("/usr/include/stdio.h");
  ASSERT_TRUE(key);
  const fuzz::MapItem item = m.ItemsOf(key->first, key->second, fuzz::kIndirect).at(0);
  const std::vector<uint8_t> p = m.Read(item.bodyAt, 4);
  const uint64_t at = m.BlockAt(uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24);
  std::ofstream map(rescue.map);
  map << "0 ?\n0 " << at << " ?\n" << at << " " << m.blockSize << " -\n";
  if (at + m.blockSize < 2621440) map << at + m.blockSize << " " << 2621440 - at - m.blockSize << " ?\n";
  map.close();
  rescue.Loop(rescue.image, {"--what", "used"});
  ToolRun damage = RunTool({"damage", "--mapfile", rescue.map, rescue.image});
  EXPECT_EQ(damage.status, 1);
  EXPECT_EQ(damage.out, "/usr/include/stdio.h: data: 4096 bytes of 30762 cannot be read\n");
  const std::string dest = rescue.dir / "copy";
  ToolRun copy = RunTool({"copy", "-q", "--mapfile", rescue.map, rescue.image, "/", dest});
  EXPECT_EQ(copy.status, 1);
  EXPECT_NE(copy.err.find("failed usr/include/stdio.h: read error"), std::string::npos) << copy.err;
  std::vector<ManifestEntry> manifest = ReadManifest(FixturePath("sample.manifest"));
  std::erase_if(manifest, [](const ManifestEntry& e) { return e.path == "/usr/include/stdio.h"; });
  std::unique_ptr<Volume> original = OpenFixtureVolume(rescue.source);
  ASSERT_NE(original, nullptr);
  ExpectTreeEquals(dest, manifest, *original, TreeCheck{});
}

// A leaf ddrescue marked bad: named, and no further round asked for it.
TEST(ToolRescue, BadLeafEndsThePlanWithItsName) {
  ASSERT_TRUE(HaveDdrescue());
  Rescue rescue("sample.img");
  const fuzz::ImageMap m = MapOf(rescue.source, {0, 2621440});
  const uint32_t leaf = m.Node(m.rootBlock)->children.back();
  const uint64_t at = uint64_t{leaf} * m.blockSize;
  std::ofstream(rescue.map) << "0 ?\n0 " << at << " ?\n" << at << " " << m.blockSize << " -\n"
                            << at + m.blockSize << " " << 2621440 - at - m.blockSize << " ?\n";
  std::string notes;
  rescue.Loop(rescue.image, {}, &notes);
  EXPECT_NE(notes.find("1 tree node lies in an area ddrescue marked bad (-)"), std::string::npos) << notes;
  EXPECT_EQ(LoadMap(rescue.map).StatusAt(at), RescueStatus::Bad);
}

TEST(ToolRescue, PlanRefusesWhatItCannotPlanFrom) {
  TempDir dir;
  const std::string map = dir / "bad.map";
  std::ofstream(map) << "0 ?\n0 0x1000 +\n0x800 0x1000 +\n";
  ToolRun run = RunTool({"plan", "--mapfile", map, FixturePath("sample.img")});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("mapfile line 3"), std::string::npos) << run.err;
  EXPECT_TRUE(run.out.empty());
  run = RunTool({"plan", dir / "missing.img"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("no such file or device"), std::string::npos) << run.err;
  run = RunTool({"plan", "--what", "everything", FixturePath("sample.img")});
  EXPECT_EQ(run.status, 2) << run.err;
}


#if defined(PELIDOR_FAILING_FS)
// A rescue made the way users make one: ddrescue reading a disk whose
// reads fail in `ranges` (the tests' failing file system over a fixture).
struct FailingDiskRescue {
  TempDir dir;
  std::string image = dir / "rescue.img";
  std::string map = dir / "rescue.map";
  bool made = false;

  FailingDiskRescue(const std::string& fixture, const std::vector<std::pair<uint64_t, uint64_t>>& ranges) {
    const std::string mount = dir / "disk";
    ::mkdir(mount.c_str(), 0755);
    std::string command = std::string(PELIDOR_FAILING_FS) + " " + FixturePath(fixture) + " " + mount;
    for (const auto& [start, length] : ranges) {
      command += ' ';
      command += std::to_string(start);
      command += '+';
      command += std::to_string(length);
    }
    if (Shell(command + " >/dev/null 2>&1 &") != 0) return;
    struct stat st {};
    for (int i = 0; i < 200 && ::stat((mount + "/disk.img").c_str(), &st) != 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    made = ::stat((mount + "/disk.img").c_str(), &st) == 0 &&
           Shell("ddrescue -q " + mount + "/disk.img " + image + " " + map) == 0;
    Shell("fusermount3 -u " + mount);
  }
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Pointer `index` of the first indirect item of `path`.
uint32_t FirstPointer(const fuzz::ImageMap& m, const std::string& path, size_t index = 0) {
  auto key = m.Resolve(path);
  if (!key) throw std::runtime_error("no " + path);
  const fuzz::MapItem item = m.ItemsOf(key->first, key->second, fuzz::kIndirect).at(0);
  const std::vector<uint8_t> b = m.Read(item.bodyAt + 4 * index, 4);
  return uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
}

struct DamageCase {
  const char* name;
  const char* fixture;
  // The failing byte range, found with the independent map.
  std::function<std::pair<uint64_t, uint64_t>(const fuzz::ImageMap&)> range;
  // What damage prints, line by line ('*' stands for any characters).
  std::function<std::vector<std::string>(const fuzz::ImageMap&)> lines;
  bool noReplay = false;
  // Besides those, lines of the entries with items in the leaves under this
  // tree node (their listings and data lie there).
  std::function<uint32_t(const fuzz::ImageMap&)> lostNode = nullptr;
};

// The entries of `manifest` with items in a leaf under `node`, and the
// directories that list them (an entry that does not read ends the listing).
std::set<std::string> HeldUnder(const fuzz::ImageMap& m, uint32_t node, const std::vector<ManifestEntry>& manifest) {
  std::set<uint32_t> leaves;
  std::function<void(uint32_t)> walk = [&](uint32_t block) {
    const fuzz::MapNode* n = m.Node(block);
    if (n == nullptr) return;
    if (n->level == 1) leaves.insert(block);
    for (uint32_t child : n->children) walk(child);
  };
  walk(node);
  std::set<std::string> held;
  for (const ManifestEntry& e : manifest) {
    auto key = m.Resolve(e.path);
    if (!key) continue;
    for (const fuzz::MapItem& item : m.ItemsOf(key->first, key->second)) {
      if (leaves.count(item.leaf) != 0) {
        held.insert(e.path);
        held.insert(e.Parent());
      }
    }
  }
  return held;
}

// `want` with each '*' standing for any run of characters.
bool LineMatches(const std::string& line, const std::string& want) {
  const size_t star = want.find('*');
  if (star == std::string::npos) return line == want;
  if (line.compare(0, star, want, 0, star) != 0) return false;
  const std::string rest = want.substr(star + 1);
  for (size_t from = star; from <= line.size(); ++from)
    if (LineMatches(line.substr(from), rest)) return true;
  return false;
}

TEST(ToolRescue, DamageNamesWhatTheFailingAreasHit) {
  ASSERT_TRUE(HaveDdrescue());
  if (::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no /dev/fuse";
  const std::string stdio = "/usr/include/stdio.h";
  const std::vector<DamageCase> cases = {
      {"data block", "sample.img",
       [&](const fuzz::ImageMap& m) { return std::pair{m.BlockAt(FirstPointer(m, stdio)), uint64_t{m.blockSize}}; },
       [&](const fuzz::ImageMap&) { return std::vector<std::string>{stdio + ": data: 4096 bytes of 30762 cannot be read"}; }},
      {"sector inside a data block", "sample.img",
       [&](const fuzz::ImageMap& m) { return std::pair{m.BlockAt(FirstPointer(m, stdio)) + 1536, uint64_t{512}}; },
       [&](const fuzz::ImageMap&) { return std::vector<std::string>{stdio + ": data: 512 bytes of 30762 cannot be read"}; }},
      {"internal node", "shapes-3.6.img",
       [](const fuzz::ImageMap& m) { return std::pair{m.BlockAt(m.Node(m.rootBlock)->children.back()), uint64_t{m.blockSize}}; },
       [](const fuzz::ImageMap& m) {
         const uint32_t node = m.Node(m.rootBlock)->children.back();
         return std::vector<std::string>{"tree node " + std::to_string(node) +
                                         " (level 2, read error): a subtree of about * leaves under /big*"};
       },
       false, [](const fuzz::ImageMap& m) { return m.Node(m.rootBlock)->children.back(); }},
      {"bitmap", "sample.img", [](const fuzz::ImageMap& m) { return std::pair{m.BlockAt(17), uint64_t{m.blockSize}}; },
       [](const fuzz::ImageMap&) { return std::vector<std::string>{"bitmap block 1 of 1 (block 17): cannot be read"}; }},
      {"journal header", "sample.img",
       [](const fuzz::ImageMap& m) { return std::pair{m.BlockAt(m.journalFirst + m.journalSize), uint64_t{m.blockSize}}; },
       [](const fuzz::ImageMap& m) {
         return std::vector<std::string>{"journal header (block " + std::to_string(m.journalFirst + m.journalSize) +
                                         "): cannot be read"};
       },
       true},
  };
  for (const DamageCase& c : cases) {
    SCOPED_TRACE(c.name);
    const fuzz::ImageMap m = MapOf(FixturePath(c.fixture), {0, FileSize(FixturePath(c.fixture))});
    FailingDiskRescue rescue(c.fixture, {c.range(m)});
    ASSERT_TRUE(rescue.made);
    std::map<std::string, std::string> env;
    if (c.noReplay) env["PELIDOR_NO_REPLAY"] = "1";
    ToolRun run = RunTool({"damage", "--mapfile", rescue.map, rescue.image}, env);
    EXPECT_EQ(run.status, 1) << run.err;
    std::vector<std::string> got = Lines(run.out);
    const std::vector<std::string> want = c.lines(m);
    if (c.lostNode) {
      const std::string manifest = std::string(c.fixture).substr(0, std::string(c.fixture).size() - 4) + ".manifest";
      const std::set<std::string> held = HeldUnder(m, c.lostNode(m), ReadManifest(FixturePath(manifest)));
      std::vector<std::string> rest;
      for (const std::string& line : got) {
        if (held.count(line.substr(0, line.find(": "))) == 0) rest.push_back(line);
      }
      EXPECT_LT(rest.size(), got.size()) << "nothing named of what the lost subtree held";
      got = rest;
    }
    ASSERT_EQ(got.size(), want.size()) << run.out;
    for (size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(LineMatches(got[i], want[i])) << got[i] << "\nwanted " << want[i];
    if (c.noReplay) {
      // With replay, the journal header that does not read fails the open, and says so.
      run = RunTool({"damage", "--mapfile", rescue.map, rescue.image});
      EXPECT_EQ(run.status, 1);
      EXPECT_TRUE(run.out.empty());
      EXPECT_NE(run.err.find("read error"), std::string::npos) << run.err;
    }
  }
}

// A failing leaf: the lost node is named with where it lies, and every
// entry named is one whose items it held, or the directory they are in.
TEST(ToolRescue, DamageOfALeafNamesOnlyWhatItHeld) {
  ASSERT_TRUE(HaveDdrescue());
  if (::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no /dev/fuse";
  const fuzz::ImageMap m = MapOf(FixturePath("sample.img"), {0, 2621440});
  const uint32_t leaf = m.Node(m.rootBlock)->children.back();
  FailingDiskRescue rescue("sample.img", {{m.BlockAt(leaf), m.blockSize}});
  ASSERT_TRUE(rescue.made);
  std::set<std::string> held;
  const std::vector<ManifestEntry> manifest = ReadManifest(FixturePath("sample.manifest"));
  for (const ManifestEntry& e : manifest) {
    auto key = m.Resolve(e.path);
    if (!key) continue;
    for (const fuzz::MapItem& item : m.ItemsOf(key->first, key->second))
      if (item.leaf == leaf) held.insert(e.path);
  }
  ASSERT_FALSE(held.empty());
  ToolRun run = RunTool({"damage", "--mapfile", rescue.map, rescue.image});
  EXPECT_EQ(run.status, 1);
  bool nodeNamed = false;
  for (const std::string& line : Lines(run.out)) {
    if (line.rfind("tree node " + std::to_string(leaf) + " (level 1, read error): a leaf under ", 0) == 0) {
      nodeNamed = true;
      continue;
    }
    const std::string path = line.substr(0, line.find(": "));
    bool holder = false;
    for (const std::string& h : held)
      if (h == path || h.rfind(path + "/", 0) == 0) holder = true;
    EXPECT_TRUE(holder) << line;
  }
  EXPECT_TRUE(nodeNamed) << run.out;
  // The same as a document.
  run = RunTool({"damage", "--json", "--mapfile", rescue.map, rescue.image});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.out.find("\"nodes\": [\n  {\"block\": " + std::to_string(leaf) + ", \"level\": 1, \"error\": \"read error\""),
            std::string::npos)
      << run.out;
}

TEST(ToolRescue, WithoutTheMapfileTheZerosPassForData) {
  ASSERT_TRUE(HaveDdrescue());
  if (::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no /dev/fuse";
  const fuzz::ImageMap m = MapOf(FixturePath("sample.img"), {0, 2621440});
  // Not its first block: that is the image's last, which ddrescue leaves
  // out of the image when it fails (the image is then short, and says so).
  FailingDiskRescue rescue("sample.img", {{m.BlockAt(FirstPointer(m, "/usr/include/stdio.h", 1)), m.blockSize}});
  ASSERT_TRUE(rescue.made);
  ToolRun run = RunTool({"damage", rescue.image});
  EXPECT_EQ(run.status, 0) << "the image alone reads: its zeros look like data";
  EXPECT_TRUE(run.out.empty()) << run.out;
  run = RunTool({"damage", "--mapfile", rescue.map, rescue.image, "/usr"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "/usr/include/stdio.h: data: 4096 bytes of 30762 cannot be read\n");
}
#endif

}  // namespace
}  // namespace pelidor::test
