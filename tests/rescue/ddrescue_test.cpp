// Rescue images made as users make them: GNU ddrescue images a disk whose
// reads fail in chosen ranges (pelidor-failing-fs over a fixture), and
// every program then reads the image with the mapfile ddrescue wrote. The
// entries the failing ranges hit are worked out from an independent map of
// the fixture (fuzz/tools), never with the library under test: they must
// be named, and every other entry must read exactly as the manifest says.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fixtures.h"
#include "io/byte_source.h"
#include "io/rescue_map.h"
#include "manifest.h"
#include "mounted.h"
#include "sha256.h"
#include "tools/image_map.h"
#include "walk.h"

namespace pelidor::test {
namespace {

struct Range {
  uint64_t start, length;
};

bool HaveProgram(const char* name) {
  return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Why the rescue runs cannot happen here ("" when they can).
std::string RescueUnavailable() {
  std::string why = FuseUnavailable();
  if (!why.empty()) return why;
  if (access("/dev/fuse", R_OK | W_OK) != 0) return "/dev/fuse cannot be opened: FUSE mounts need root here";
  if (!HaveProgram("fusermount3")) return "fusermount3 is missing (Debian package fuse3)";
  return "";
}

#define PELIDOR_REQUIRE_RESCUE()                                                                  \
  do {                                                                                            \
    const std::string why = RescueUnavailable();                                                  \
    if (!why.empty()) GTEST_SKIP() << why;                                                        \
    ASSERT_TRUE(HaveProgram("ddrescue")) << "GNU ddrescue is missing: scripts/ensure-deps test"; \
  } while (0)

struct Outcome {
  int status = -1;
  std::string out, err;
};

// Runs a shell command line with standard input empty. Paths here come
// from the build and the temporary folder and hold no quotes.
Outcome Shell(const std::string& command) {
  TempDir logs;
  const std::string line = command + " </dev/null >'" + logs / "out" + "' 2>'" + logs / "err" + "'";
  const int raw = std::system(line.c_str());
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, ReadWholeFile(logs / "out"), ReadWholeFile(logs / "err")};
}

// An image and the mapfile ddrescue wrote for it.
struct Rescued {
  std::string image, mapfile;
};

// Serves `fixture` through pelidor-failing-fs with reads failing in
// `failing` (image byte ranges) and images it with ddrescue into `dir`.
Rescued RescueImage(const std::string& fixture, const std::vector<Range>& failing, const TempDir& dir) {
  const std::string mountPoint = dir / "failing";
  mkdir(mountPoint.c_str(), 0755);
  std::vector<std::string> args = {PELIDOR_FAILING_FS, fixture, mountPoint};
  for (const Range& r : failing) args.push_back(std::to_string(r.start) + "+" + std::to_string(r.length));
  UnmountGuard guard(mountPoint);
  const pid_t daemon = fork();
  if (daemon == 0) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int null = open("/dev/null", O_RDWR);
    dup2(null, STDOUT_FILENO);
    execv(argv[0], argv.data());
    _exit(127);
  }
  const std::string disk = mountPoint + "/disk.img";
  struct stat st {};
  for (int i = 0; i < 600 && stat(disk.c_str(), &st) != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  Rescued rescued{dir / "rescued.img", dir / "rescued.map"};
  const Outcome run = Shell("ddrescue -q '" + disk + "' '" + rescued.image + "' '" + rescued.mapfile + "'");
  EXPECT_EQ(run.status, 0) << run.err;
  Fusermount({"-u", mountPoint});
  int status = 0;
  waitpid(daemon, &status, 0);
  return rescued;
}

// What the failing ranges hit, found with the fixture's map.
struct Hits {
  std::set<std::string> direct;  // entries whose own items or data lie in a failing block
  std::set<std::string> all;     // these, the entries of hit directories, and everything below them
};

bool Below(const std::string& path, const std::string& dir) {
  return dir == "/" ? path != "/" : path.rfind(dir + "/", 0) == 0;
}

bool Touches(const std::vector<Range>& ranges, uint64_t start, uint64_t length) {
  for (const Range& r : ranges)
    if (start < r.start + r.length && r.start < start + length) return true;
  return false;
}

// `failing` in partition byte positions.
Hits FindHits(const fuzz::ImageMap& map, const std::vector<ManifestEntry>& manifest, const std::vector<Range>& failing) {
  std::set<uint32_t> lostLeaves;
  std::function<void(const fuzz::MapNode&, bool)> walk = [&](const fuzz::MapNode& node, bool lost) {
    lost = lost || Touches(failing, map.BlockAt(node.block), map.blockSize);
    if (node.level == 1) {
      if (lost) lostLeaves.insert(node.block);
      return;
    }
    for (uint32_t child : node.children)
      if (const fuzz::MapNode* c = map.Node(child)) walk(*c, lost);
  };
  walk(*map.Node(map.rootBlock), false);

  std::set<std::pair<uint32_t, uint32_t>> objects;
  for (const fuzz::MapItem& item : map.items()) {
    bool hit = lostLeaves.count(item.leaf) != 0;
    if (!hit && item.key.type == fuzz::kIndirect) {
      const std::vector<uint8_t> body = map.Read(item.bodyAt, item.length);
      for (size_t i = 0; i + 4 <= body.size() && !hit; i += 4) {
        const uint32_t block = body[i] | body[i + 1] << 8 | body[i + 2] << 16 | uint32_t{body[i + 3]} << 24;
        hit = block != 0 && Touches(failing, map.BlockAt(block), map.blockSize);
      }
    }
    if (hit) objects.insert({item.key.dirId, item.key.objectId});
  }
  Hits hits;
  std::set<std::string> hitDirs;
  for (const ManifestEntry& e : manifest) {
    if (e.Name() == "." || e.Name() == "..") continue;
    const auto key = map.Resolve(e.path);
    if (key && objects.count(*key) != 0) {
      hits.direct.insert(e.path);
      if (e.type == 'd') hitDirs.insert(e.path);
    }
  }
  for (const ManifestEntry& e : manifest) {
    if (e.Name() == "." || e.Name() == "..") continue;
    bool hit = hits.direct.count(e.path) != 0;
    for (const std::string& dir : hitDirs) hit = hit || Below(e.path, dir);
    if (hit) hits.all.insert(e.path);
  }
  return hits;
}

// The partition a case reads, with its map and manifest.
struct Partition {
  std::string fixture;  // the image file ddrescue reads
  std::string suffix;   // "" or "#N"
  uint64_t offset = 0;  // of the partition in the image
  std::vector<ManifestEntry> manifest;
  std::optional<fuzz::ImageMap> map;
};

Partition LoadPartition(const std::string& image, const std::string& manifest, uint32_t number = 0,
                        uint64_t offset = 0, uint64_t length = 0) {
  Partition p;
  p.fixture = FixturePath(image);
  // (Built by appending: GCC 12 misreports "literal" + std::string as overlapping.)
  if (number != 0) {
    p.suffix = "#";
    p.suffix += std::to_string(number);
  }
  p.offset = offset;
  p.manifest = ReadManifest(FixturePath(manifest));
  Result<SourcePtr> source = OpenFileSource(p.fixture);
  if (!source) throw std::runtime_error("cannot open " + p.fixture);
  SourcePtr partition = number == 0 ? *source : MakeSliceSource(*source, offset, length);
  p.map = fuzz::ImageMap::Load(partition);
  if (!p.map) throw std::runtime_error("no map of " + image);
  return p;
}

// The failed paths of a copy's summary ("  failed etc/fstab: why"), as
// absolute paths.
std::map<std::string, std::string> CopyFailures(const std::string& err) {
  std::map<std::string, std::string> failed;
  size_t at = 0;
  while ((at = err.find("  failed ", at)) != std::string::npos) {
    const size_t start = at + 9, end = err.find('\n', start);
    const std::string line = err.substr(start, end - start);
    const size_t colon = line.find(": ");
    const std::string path = line.substr(0, colon);
    failed[path == "." ? "/" : "/" + path] = line.substr(colon + 2);
    at = end;
  }
  return failed;
}

// The entry at `local` (a copy or a mount) is what the manifest says.
::testing::AssertionResult SameAsManifest(const std::string& local, const ManifestEntry& e) {
  struct stat st {};
  if (lstat(local.c_str(), &st) != 0) return ::testing::AssertionFailure() << e.path << " is missing";
  const char type = S_ISDIR(st.st_mode) ? 'd' : S_ISREG(st.st_mode) ? 'f' : S_ISLNK(st.st_mode) ? 'l'
                  : S_ISCHR(st.st_mode) ? 'c' : S_ISBLK(st.st_mode) ? 'b' : S_ISFIFO(st.st_mode) ? 'p' : 's';
  if (type != e.type) return ::testing::AssertionFailure() << e.path << " is of type " << type;
  if (e.type == 'f') {
    const std::string sha = HashFile(local);
    if (sha != e.sha256) return ::testing::AssertionFailure() << e.path << " holds other bytes (" << sha << ")";
  } else if (e.type == 'l') {
    std::string target(4096, '\0');
    const ssize_t n = readlink(local.c_str(), target.data(), target.size());
    target.resize(n < 0 ? 0 : static_cast<size_t>(n));
    if (target != e.target) return ::testing::AssertionFailure() << e.path << " points at " << target;
  }
  return ::testing::AssertionSuccess();
}

using Failures = std::map<std::string, std::string>;  // path -> why

// A directory above `path` whose listing the program said is incomplete:
// what it did not list is not hidden, it is reported so.
bool InIncompleteListing(const std::string& path, const Failures& failed) {
  for (const auto& [dir, why] : failed)
    if (Below(path, dir) && why.find("incomplete") != std::string::npos) return true;
  return false;
}

// Every entry the failing ranges did not hit is at `root` as the manifest
// says, unless it lies in a listing reported incomplete; a hit entry that
// is there anyway (a listing resumed past the damage) is too, never other
// bytes.
void ExpectSoundEntries(const std::string& root, const Partition& p, const Hits& hits, const Failures& failed = {}) {
  for (const ManifestEntry& e : p.manifest) {
    if (e.Name() == "." || e.Name() == ".." || e.path == "/") continue;
    if (e.type == 'p' || e.type == 's' || e.type == 'c' || e.type == 'b') continue;  // not copied without care
    const std::string local = root + e.path;
    struct stat st {};
    if (hits.all.count(e.path) == 0 && (lstat(local.c_str(), &st) == 0 || !InIncompleteListing(e.path, failed))) {
      EXPECT_TRUE(SameAsManifest(local, e));
    } else if (e.type != 'd' && hits.direct.count(e.path) == 0) {
      if (lstat(local.c_str(), &st) == 0 && (e.type != 'f' || !HashFile(local).empty())) {
        EXPECT_TRUE(SameAsManifest(local, e));
      }
    }
  }
}

// Every failure named is of a hit entry or of the directory a lost entry
// was listed in; every entry hit directly is named, or one of its
// directories is.
void ExpectFailuresNameTheHits(const Failures& failed, const Partition& p, const Hits& hits,
                               const std::string& program) {
  std::set<std::string> allowed = hits.all;
  for (const std::string& path : hits.all) {
    for (const ManifestEntry& e : p.manifest)
      if (e.path == path) allowed.insert(e.Parent());
  }
  for (const auto& [path, why] : failed) EXPECT_EQ(allowed.count(path), 1u) << program << " names " << path << ": " << why;
  for (const std::string& path : hits.direct) {
    bool named = false;
    for (const auto& [failedPath, why] : failed) named = named || failedPath == path || Below(path, failedPath);
    EXPECT_TRUE(named) << program << " does not name " << path;
  }
}

std::string PelidorCommand(const std::string& args) { return std::string("'") + PELIDOR_TOOL_BINARY + "' " + args; }

// pelidor copy with the mapfile: the hits named, the rest exact.
void CheckCopy(const Rescued& r, const Partition& p, const Hits& hits, const TempDir& dir) {
  const std::string dest = dir / "copy";
  const Outcome run =
      Shell(PelidorCommand("copy -q --mapfile '" + r.mapfile + "' '" + r.image + p.suffix + "' / '" + dest + "'"));
  EXPECT_EQ(run.status, hits.all.empty() ? 0 : 1) << run.err;
  const auto failed = CopyFailures(run.err);
  ExpectFailuresNameTheHits(failed, p, hits, "copy");
  for (const auto& [path, why] : failed)
    EXPECT_NE(why.find("read error: the mapfile marks these bytes unread"), std::string::npos) << path << ": " << why;
  ExpectSoundEntries(dest, p, hits, failed);
}

// pelidor-verify with PELIDOR_MAPFILE: an ERROR line for each hit, a size
// line for every other file.
void CheckVerify(const Rescued& r, const Partition& p, const Hits& hits) {
  const Outcome run = Shell("PELIDOR_DISKS='" + r.image + "' PELIDOR_MAPFILE='" + r.mapfile + "' '" +
                            PELIDOR_VERIFY_BINARY + "'");
  EXPECT_EQ(run.status, hits.all.empty() ? 0 : 1) << run.out << run.err;
  Failures failed;
  std::string last;
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("ERROR, the listing of ", 0) == 0) {
      failed[line.substr(22, line.size() - 22 - 14)] = line;
    } else if (line.rfind("ERROR, ", 0) == 0 && line.find(" cannot be read") != std::string::npos) {
      failed[line.substr(7, line.find(" cannot be read") - 7)] = line;
    } else if (line.rfind("ERROR, size mismatch", 0) == 0) {
      failed[last] = line;
    } else if (line.size() > 1 && line[0] == '/') {
      last = line.substr(0, line.rfind(" ("));
    }
  }
  ExpectFailuresNameTheHits(failed, p, hits, "pelidor-verify");
  for (const ManifestEntry& e : p.manifest) {
    if (e.type != 'f' || hits.all.count(e.path) != 0 || InIncompleteListing(e.path, failed)) continue;
    EXPECT_NE(run.out.find(e.path + " (" + std::to_string(e.size) + " bytes)\n"), std::string::npos) << e.path;
  }
}

// pelidor-mount -o mapfile=: hit files fail to read, the rest is exact.
void CheckMount(const Rescued& r, const Partition& p, const Hits& hits) {
  std::string error;
  auto mounted = Mounted::Start("", r.image + p.suffix, error, {"-o", "mapfile=" + r.mapfile});
  ASSERT_TRUE(mounted) << error;
  ExpectSoundEntries(mounted->root(), p, hits);
  for (const std::string& path : hits.direct) {
    for (const ManifestEntry& e : p.manifest)
      if (e.path == path && e.type == 'f') {
        EXPECT_EQ(HashFile(*mounted / path), "") << path << " reads through the mount";
      }
  }
}

struct BlockCase {
  const char* what;
  std::function<std::vector<Range>(const Partition&)> failing;  // partition byte positions
  std::optional<std::set<std::string>> direct;  // the entries hit directly; nullopt: some
};

// The data blocks of a file, in file order.
std::vector<uint32_t> DataBlocks(const fuzz::ImageMap& map, const std::string& path) {
  const auto key = map.Resolve(path);
  std::vector<uint32_t> blocks;
  for (const fuzz::MapItem& item : map.ItemsOf(key->first, key->second, fuzz::kIndirect)) {
    const std::vector<uint8_t> body = map.Read(item.bodyAt, item.length);
    for (size_t i = 0; i + 4 <= body.size(); i += 4)
      blocks.push_back(body[i] | body[i + 1] << 8 | body[i + 2] << 16 | uint32_t{body[i + 3]} << 24);
  }
  return blocks;
}

Range WholeBlock(const fuzz::ImageMap& map, uint32_t block) { return {map.BlockAt(block), map.blockSize}; }

// The rightmost leaf: it holds no item of the root directory, whose loss
// would stop the open.
uint32_t LastLeaf(const fuzz::ImageMap& map) {
  uint32_t leaf = 0;
  for (const fuzz::MapNode& n : map.nodes())
    if (n.level == 1) leaf = n.block;
  return leaf;
}

const Partition& Sample() {
  static const Partition p = LoadPartition("sample.img", "sample.manifest");
  return p;
}

void RunCase(const Partition& p, const std::vector<Range>& failing, bool mount, bool verify,
             const std::optional<std::set<std::string>>& direct = std::nullopt) {
  std::vector<Range> inImage;
  for (const Range& r : failing) inImage.push_back({p.offset + r.start, r.length});
  TempDir dir;
  const Rescued rescued = RescueImage(p.fixture, inImage, dir);
  // ddrescue's mapfile marks exactly the failing ranges, in whole sectors.
  std::string error;
  Result<RescueMap> map = RescueMap::Load(rescued.mapfile, &error);
  ASSERT_TRUE(map) << error;
  std::vector<Range> unread;
  for (const RescueArea& a : map->Areas())
    if (a.status != RescueStatus::Finished) unread.push_back({a.position, a.size});
  ASSERT_EQ(unread.size(), inImage.size());
  for (size_t i = 0; i < unread.size(); ++i) {
    EXPECT_EQ(unread[i].start, inImage[i].start / 512 * 512);
    EXPECT_EQ(unread[i].start + unread[i].length, (inImage[i].start + inImage[i].length + 511) / 512 * 512);
  }
  const Hits hits = FindHits(*p.map, p.manifest, failing);
  if (direct) {
    ASSERT_EQ(hits.direct, *direct);
  } else {
    ASSERT_FALSE(hits.direct.empty());
  }
  CheckCopy(rescued, p, hits, dir);
  if (verify) CheckVerify(rescued, p, hits);
  if (mount) CheckMount(rescued, p, hits);
}

TEST(RescueImage, EveryProgramNamesWhatTheFailingRangesHitAndReadsTheRest) {
  PELIDOR_REQUIRE_RESCUE();
  const Partition& sample = Sample();
  const std::vector<BlockCase> cases = {
      {"a file's data block",
       [](const Partition& p) { return std::vector<Range>{WholeBlock(*p.map, DataBlocks(*p.map, "/usr/include/stdio.h")[2])}; },
       std::set<std::string>{"/usr/include/stdio.h"}},
      {"one sector inside a data block",
       [](const Partition& p) {
         return std::vector<Range>{{p.map->BlockAt(DataBlocks(*p.map, "/home/user/report.txt")[1]) + 1536, 512}};
       },
       std::set<std::string>{"/home/user/report.txt"}},
      {"a leaf", [](const Partition& p) { return std::vector<Range>{WholeBlock(*p.map, LastLeaf(*p.map))}; }, std::nullopt},
      {"the first bitmap block",
       [](const Partition& p) {
         return std::vector<Range>{WholeBlock(*p.map, static_cast<uint32_t>(p.map->superAt / p.map->blockSize + 1))};
       },
       std::set<std::string>{}},
  };
  for (const BlockCase& c : cases) {
    SCOPED_TRACE(c.what);
    RunCase(sample, c.failing(sample), true, true, c.direct);
  }
}

// Salvage reads every block through the mapfile too: an unread leaf is
// counted unreadable and taken for nothing, and the rest comes off.
TEST(RescueImage, SalvageTakesNothingFromAnUnreadLeaf) {
  PELIDOR_REQUIRE_RESCUE();
  const Partition& p = Sample();
  const std::vector<Range> failing = {WholeBlock(*p.map, LastLeaf(*p.map))};
  TempDir dir;
  const Rescued r = RescueImage(p.fixture, failing, dir);
  const Outcome run = Shell(PelidorCommand("copy -q --salvage --mapfile '" + r.mapfile + "' '" + r.image + "' / '" +
                                           dir / "salvaged" + "'"));
  EXPECT_NE(run.err.find(" 1 unreadable\n"), std::string::npos) << run.err;
  ExpectSoundEntries(dir / "salvaged", p, FindHits(*p.map, p.manifest, failing), CopyFailures(run.err));
}

// Attributes are files of the private root: an unread block of one fails
// that attribute as a read error, and its owner's data and every other
// attribute still read.
TEST(RescueImage, AnUnreadAttributeFailsLikeAnyRead) {
  PELIDOR_REQUIRE_RESCUE();
  const Partition p = LoadPartition("xattr-3.6.img", "xattr-3.6.manifest");
  // archive.tar is object 25 of directory 16 (0x19, generation 1): its
  // 65,528-byte user.manifest fills 16 blocks.
  const auto owner = p.map->Resolve("/home/ada/archive.tar");
  ASSERT_TRUE(owner && owner->second == 0x19);
  const std::vector<uint32_t> blocks = DataBlocks(*p.map, "/.reiserfs_priv/xattrs/19.1/user.manifest");
  ASSERT_EQ(blocks.size(), 16u);
  TempDir dir;
  const Rescued r = RescueImage(p.fixture, {WholeBlock(*p.map, blocks[2])}, dir);
  const std::string why = "attribute user.manifest: read error: the mapfile marks these bytes unread";

  const Outcome tar = Shell(PelidorCommand("tar -q --mapfile '" + r.mapfile + "' -f '" + dir / "all.tar" + "' '" + r.image + "'"));
  EXPECT_EQ(tar.status, 1);
  EXPECT_EQ(CopyFailures(tar.err), (Failures{{"/home/ada/archive.tar", why}})) << tar.err;
  const Outcome damage = Shell(PelidorCommand("damage --mapfile '" + r.mapfile + "' '" + r.image + "'"));
  EXPECT_EQ(damage.status, 1);
  EXPECT_EQ(damage.out, "/home/ada/archive.tar: " + why + "\n");

  std::string error;
  auto mounted = Mounted::Start("", r.image, error, {"-o", "mapfile=" + r.mapfile});
  ASSERT_TRUE(mounted) << error;
  const std::string file = *mounted / "/home/ada/archive.tar";
  std::vector<char> value(70000);
  errno = 0;
  EXPECT_EQ(getxattr(file.c_str(), "user.manifest", value.data(), value.size()), -1);
  EXPECT_EQ(errno, EIO);
  EXPECT_EQ(getxattr(file.c_str(), "user.index", value.data(), value.size()), 4088);
  const ManifestEntry* entry = nullptr;
  for (const ManifestEntry& e : p.manifest)
    if (e.path == "/home/ada/archive.tar") entry = &e;
  ASSERT_NE(entry, nullptr);
  EXPECT_TRUE(SameAsManifest(file, *entry));
}

// An internal node below the root: every leaf under it is out of reach.
TEST(RescueImage, AnInternalNodeHidesItsSubtree) {
  PELIDOR_REQUIRE_RESCUE();
  const Partition p = LoadPartition("collide-r5.img", "collide-r5.manifest");
  const fuzz::MapNode& root = *p.map->Node(p.map->rootBlock);
  ASSERT_GE(root.children.size(), 2u);
  const fuzz::MapNode& node = *p.map->Node(root.children.back());
  ASSERT_GT(node.level, 1u) << "collide-r5 is expected to have internal nodes below its root";
  RunCase(p, {WholeBlock(*p.map, node.block)}, false, true);
}

// Without the mapfile the image's zeros read as data, and nothing says so:
// why the mapfile matters.
TEST(RescueImage, WithoutTheMapfileAnUnreadBlockIsSilentZeros) {
  PELIDOR_REQUIRE_RESCUE();
  const Partition& p = Sample();
  const uint32_t block = DataBlocks(*p.map, "/usr/include/stdio.h")[2];
  TempDir dir;
  const Rescued r = RescueImage(p.fixture, {WholeBlock(*p.map, block)}, dir);
  const Outcome plain = Shell(PelidorCommand("cat '" + r.image + "' /usr/include/stdio.h"));
  EXPECT_EQ(plain.status, 0) << plain.err;
  ASSERT_EQ(plain.out.size(), 30762u);
  EXPECT_EQ(plain.out.substr(2 * p.map->blockSize, p.map->blockSize), std::string(p.map->blockSize, '\0'));

  const Outcome mapped = Shell(PelidorCommand("cat --mapfile '" + r.mapfile + "' '" + r.image + "' /usr/include/stdio.h"));
  EXPECT_EQ(mapped.status, 1);
  EXPECT_EQ(mapped.out, plain.out.substr(0, 2 * p.map->blockSize)) << "the bytes before the unread block";
  EXPECT_NE(mapped.err.find("pelidor: /usr/include/stdio.h: read error: the mapfile marks these bytes unread at byte " +
                            std::to_string(2 * p.map->blockSize)),
            std::string::npos)
      << mapped.err;

  const Outcome tar = Shell(PelidorCommand("tar -q --mapfile '" + r.mapfile + "' -f '" + dir / "all.tar" + "' '" + r.image + "'"));
  EXPECT_EQ(tar.status, 1);
  EXPECT_NE(tar.err.find("usr/include/stdio.h: read error: the mapfile marks these bytes unread"), std::string::npos)
      << tar.err;

  // The demo copies this very file: with PELIDOR_MAPFILE it says ERROR.
  const Outcome demo = Shell("cd '" + dir.path() + "' && PELIDOR_DISKS='" + r.image + "' PELIDOR_MAPFILE='" +
                             r.mapfile + "' '" + PELIDOR_DEMO_BINARY + "'");
  EXPECT_NE(demo.out.find("ERROR, "), std::string::npos) << demo.out;
  EXPECT_EQ(demo.out.find("OK, "), std::string::npos) << demo.out;
}

// The journal header unread: the replay cannot know what is committed, so
// the open fails naming the read error; without replay everything reads.
TEST(RescueImage, AnUnreadJournalHeaderFailsTheOpenUnlessReplayIsOff) {
  PELIDOR_REQUIRE_RESCUE();
  const Partition& p = Sample();
  TempDir dir;
  const Rescued r = RescueImage(p.fixture, {{p.map->BlockAt(p.map->journalFirst + p.map->journalSize), p.map->blockSize}}, dir);
  const std::string copy = "copy -q --mapfile '" + r.mapfile + "' '" + r.image + "' / ";
  const Outcome replayed = Shell(PelidorCommand(copy + "'" + dir / "replayed" + "'"));
  EXPECT_EQ(replayed.status, 1);
  EXPECT_NE(replayed.err.find("does not open: the journal cannot be read (read error: the mapfile marks these bytes "
                              "unread); PELIDOR_NO_REPLAY=1 reads the partition as it was last written"),
            std::string::npos)
      << replayed.err;

  const Outcome asItStands = Shell("PELIDOR_NO_REPLAY=1 " + PelidorCommand(copy + "'" + dir / "plain" + "'"));
  EXPECT_EQ(asItStands.status, 0) << asItStands.err;
  ExpectSoundEntries(dir / "plain", p, Hits{});
}

// A whole disk: the partition's blocks are checked at their offsets in the
// image, and the other partition of the same image reads whole.
TEST(RescueImage, APartitionIsCheckedAtItsOffsetInTheDisk) {
  PELIDOR_REQUIRE_RESCUE();
  struct Disk {
    const char* image;
    uint32_t number;
    uint64_t startSector, sectors;
    const char* manifest;
    uint32_t otherNumber;
    const char* otherManifest;
  };
  // Sectors as tests/fixtures/disk-*.sfdisk give them.
  for (const Disk& d : {Disk{"disk-mbr.img", 5, 18432, 6144, "disk-mbr.p5.manifest", 2, "disk-mbr.p2.manifest"},
                        Disk{"disk-gpt.img", 3, 24576, 6144, "disk-gpt.p3.manifest", 1, "disk-gpt.p1.manifest"}}) {
    SCOPED_TRACE(d.image);
    const Partition p = LoadPartition(d.image, d.manifest, d.number, d.startSector * 512, d.sectors * 512);
    // The largest file's second block.
    const ManifestEntry* largest = nullptr;
    for (const ManifestEntry& e : p.manifest)
      if (e.type == 'f' && (largest == nullptr || e.size > largest->size)) largest = &e;
    ASSERT_NE(largest, nullptr);
    const std::vector<uint32_t> blocks = DataBlocks(*p.map, largest->path);
    ASSERT_GE(blocks.size(), 2u) << largest->path;
    const std::vector<Range> failing = {WholeBlock(*p.map, blocks[1])};
    const Hits hits = FindHits(*p.map, p.manifest, failing);
    ASSERT_EQ(hits.direct, std::set<std::string>{largest->path});

    TempDir dir;
    const Rescued r = RescueImage(p.fixture, {{p.offset + failing[0].start, failing[0].length}}, dir);
    CheckCopy(r, p, hits, dir);
    CheckMount(r, p, hits);
    Partition other;
    other.manifest = ReadManifest(FixturePath(d.otherManifest));
    other.suffix = "#";
    other.suffix += std::to_string(d.otherNumber);
    const Outcome run = Shell(PelidorCommand("copy -q --mapfile '" + r.mapfile + "' '" + r.image + other.suffix + "' / '" +
                                             dir / "other" + "'"));
    EXPECT_EQ(run.status, 0) << run.err;
    ExpectSoundEntries(dir / "other", other, Hits{});
  }
}

// Which mapfile applies, and the one-line refusals, without FUSE: mapfiles
// written by hand over the sample image.
TEST(RescueMapfileChoice, AppliesToItsPlaceAndIsRefusedInOneLine) {
  const Partition& p = Sample();
  TempDir dir;
  const std::string image = p.fixture;
  const auto write = [&](const std::string& name, const std::string& text) {
    std::ofstream(dir / name) << text;
    return dir / name;
  };
  // Every byte read but the super block; then, but stdio.h's third block.
  const uint64_t size = 2621440;
  const std::string noSuper = write("no-super.map", "0 + 1\n0 0x10000 +\n0x10000 0x1000 -\n0x11000 " +
                                                        std::to_string(size - 0x11000) + " +\n");
  const uint64_t block = p.map->BlockAt(DataBlocks(*p.map, "/usr/include/stdio.h")[2]);
  const std::string noBlock = write("no-block.map", "0 + 1\n0 " + std::to_string(block) + " +\n" + std::to_string(block) +
                                                        " 4096 -\n" + std::to_string(block + 4096) + " " +
                                                        std::to_string(size - block - 4096) + " +\n");
  const std::string disk = FixturePath("disk-mbr.img");
  const std::string noTable = write("no-table.map", "0 + 1\n0 512 -\n512 " + std::to_string(14680064 - 512) + " +\n");
  const std::string bad = write("bad.map", "# Mapfile\n0 + 1\n0 0x1000 +\n0x800 0x1000 -\n");
  struct Row {
    std::string command;
    int status;
    std::string err;  // the start of standard error
  };
  const std::string cat = " cat '" + image + "' /usr/include/stdio.h";
  const std::vector<Row> rows = {
      {PelidorCommand("ls --mapfile '" + bad + "' '" + image + "'"), 1,
       "pelidor: mapfile line 4: the area at 0x800 overlaps the one on line 3 (or comes before it), which ends at 0x1000\n"},
      {PelidorCommand("ls --mapfile '" + dir / "none.map" + "' '" + image + "'"), 1,
       "pelidor: mapfile " + dir / "none.map" + ": no such file\n"},
      {"PELIDOR_MAPFILE='" + noBlock + "' " + PelidorCommand(cat), 1,
       "pelidor: PELIDOR_MAPFILE=" + noBlock + ": a mapfile maps one image or device; name it alone in PELIDOR_DISKS (unset)\n"},
      {"PELIDOR_DISKS='" + image + ":" + image + "' PELIDOR_MAPFILE='" + noBlock + "' " + PelidorCommand(cat), 1,
       "pelidor: PELIDOR_MAPFILE=" + noBlock + ": a mapfile maps one image or device; name it alone in PELIDOR_DISKS (it names 2)\n"},
      {"PELIDOR_DISKS='" + image + "' PELIDOR_MAPFILE='" + noBlock + "' " + PelidorCommand(cat), 1,
       "pelidor: /usr/include/stdio.h: read error: the mapfile marks these bytes unread at byte 8192\n"},
      {"PELIDOR_DISKS='" + image + "' PELIDOR_MAPFILE='" + bad + "' " + PelidorCommand(cat), 1,
       "pelidor: PELIDOR_MAPFILE=" + bad + ": mapfile line 4: the area at 0x800 overlaps"},
      // --mapfile takes precedence over the environment.
      {"PELIDOR_DISKS='" + image + "' PELIDOR_MAPFILE='" + bad + "' " + PelidorCommand("cat --mapfile '" + noBlock + "'" + cat.substr(4)), 1,
       "pelidor: /usr/include/stdio.h: read error: the mapfile marks these bytes unread at byte 8192\n"},
      // list honours it: with the super block unread, what the place holds
      // cannot be told, and list says so instead of finding nothing.
      {"PELIDOR_DISKS='" + image + "' PELIDOR_MAPFILE='" + noSuper + "' " + PelidorCommand("list"), 1,
       "pelidor: " + image + ": read error: the mapfile marks these bytes unread\npelidor: no ReiserFS partition found\n"},
      {"PELIDOR_DISKS='" + disk + "' PELIDOR_MAPFILE='" + noTable + "' " + PelidorCommand("list"), 1,
       "pelidor: " + disk + ": read error: the mapfile marks these bytes unread\n"},
      {"PELIDOR_DISKS='" + image + "' PELIDOR_MAPFILE='" + bad + "' " + PelidorCommand("list"), 1,
       "pelidor: PELIDOR_MAPFILE=" + bad + ": mapfile line 4: "},
      {"PELIDOR_DISKS='" + image + "' PELIDOR_MAPFILE='" + noSuper + "' " + PelidorCommand("ls '" + image + "'"), 1,
       "pelidor: " + image + ": read error: the mapfile marks these bytes unread\n"},
      // An unread partition table is a read error, not "no such partition".
      {PelidorCommand("ls --mapfile '" + noTable + "' '" + disk + "#2'"), 1,
       "pelidor: " + disk + "#2: read error: the mapfile marks these bytes unread\n"},
      {PelidorCommand("ls '" + disk + "#2' /"), 0, ""},
      {"PELIDOR_DISKS='" + image + ":" + image + "' PELIDOR_MAPFILE='" + noBlock + "' '" + PELIDOR_VERIFY_BINARY + "'", 2,
       "pelidor: PELIDOR_MAPFILE=" + noBlock + ": a mapfile maps one image or device; name it alone in PELIDOR_DISKS (it names 2)\n"},
      {std::string("'") + PELIDOR_MOUNT_BINARY + "' -o mapfile= '" + image + "' '" + dir.path() + "'", 2,
       "pelidor-mount: option mapfile= needs the path of a mapfile\n"},
      {std::string("'") + PELIDOR_MOUNT_BINARY + "' -o mapfile='" + bad + "' '" + image + "' '" + dir.path() + "'", 1,
       "pelidor-mount: mapfile line 4: the area at 0x800 overlaps"},
  };
  for (const Row& row : rows) {
    const Outcome run = Shell(row.command);
    EXPECT_EQ(run.status, row.status) << row.command << "\n" << run.err;
    EXPECT_EQ(run.err.substr(0, row.err.size()), row.err) << row.command;
  }
  // The verifier with a mapfile for its one place reads through it.
  const Outcome verify = Shell("PELIDOR_DISKS='" + image + "' PELIDOR_MAPFILE='" + noBlock + "' '" + PELIDOR_VERIFY_BINARY + "'");
  EXPECT_EQ(verify.status, 1);
  EXPECT_NE(verify.out.find("/usr/include/stdio.h (30762 bytes)\nERROR, "), std::string::npos) << verify.out;
}

}  // namespace
}  // namespace pelidor::test
