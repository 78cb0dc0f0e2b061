// Damage inside a directory, one kind per row, on copies of the fixtures
// (3.6 and 3.5, 4 KiB and 1 KiB blocks): a name whose object is gone, items
// with impossible heads, and blocks that fail to read or were zeroed in the
// middle of a large directory. Each row states what the listing must
// report: the names the damage took, the names listed unreadable and the
// listing's result. Then every entry of the tree that the damage does not
// touch must still read exactly as the manifest says, those after the
// damage included.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "abi/filesystem_impl.h"
#include "damaged_image.h"
#include "format/layout.h"
#include "fs/volume.h"
#include "sha256.h"

namespace pelidor::test {
namespace {

using fuzz::kDirectory;
using fuzz::kStat;

enum : size_t { kItemCount = 16, kItemKeyLast = 12, kItemKeyTypeByte = 15, kEntryObjectId = 8 };

// What a row's damage must show in the directory's listing.
struct Expect {
  std::set<std::string> lost;        // not listed: the entries the damage took
  std::set<std::string> unreadable;  // listed, marked unreadable
  std::optional<Error> error;        // the listing's result; nullopt: the whole listing was read
};

struct Damage {
  Patch patch;
  std::set<uint64_t> failing;  // blocks that fail to read
  uint32_t lostNode = 0;       // a node (and all below it) that fails or was zeroed
};

struct Row {
  const char* name;
  const char* fixture;
  const char* dir;
  std::function<Expect(const FixtureImage&, Damage&)> apply;
};

std::string Join(const std::string& dir, const std::string& name) { return dir == "/" ? "/" + name : dir + "/" + name; }

// The directory's visible entries as the image map reads them, in order.
std::vector<fuzz::MapEntry> EntriesOf(const FixtureImage& im, const std::string& dir) {
  const auto [dirId, objectId] = im.Key(dir);
  std::vector<fuzz::MapEntry> visible;
  for (const fuzz::MapEntry& e : im.map.EntriesOf(dirId, objectId))
    if ((e.state & disk::kEntryVisible) != 0 && !(dir == "/" && e.name == ".reiserfs_priv")) visible.push_back(e);
  return visible;
}

std::vector<fuzz::MapItem> DirItems(const FixtureImage& im, const std::string& dir) {
  const auto [dirId, objectId] = im.Key(dir);
  return im.map.ItemsOf(dirId, objectId, kDirectory);
}

std::set<std::string> NamesIn(const FixtureImage& im, const fuzz::MapItem& item) {
  std::set<std::string> names;
  for (const fuzz::MapEntry& e : im.map.Entries(item)) names.insert(e.name);
  return names;
}

uint64_t Pack(uint32_t dirId, uint32_t objectId) { return ObjectKey{dirId, objectId}.Packed(); }

// Each object's items by key, with the leaf that holds each; built once
// per fixture (a search per entry would be quadratic in a large directory).
const std::map<uint64_t, std::vector<fuzz::MapItem>>& ItemsByObject(const FixtureImage& im) {
  static std::map<const FixtureImage*, std::map<uint64_t, std::vector<fuzz::MapItem>>> built;
  auto [it, fresh] = built.try_emplace(&im);
  if (fresh)
    for (const fuzz::MapItem& item : im.map.items()) it->second[Pack(item.key.dirId, item.key.objectId)].push_back(item);
  return it->second;
}

// The leaf that holds the stat data of the object `e` names (0: none).
uint32_t StatLeaf(const FixtureImage& im, const fuzz::MapEntry& e) {
  const auto& items = ItemsByObject(im);
  auto it = items.find(Pack(e.dirId, e.objectId));
  if (it == items.end()) return 0;
  for (const fuzz::MapItem& item : it->second)
    if (item.key.type == kStat) return item.leaf;
  return 0;
}

// The leaves at and below `node`.
std::set<uint32_t> LeavesUnder(const FixtureImage& im, uint32_t node) {
  std::set<uint32_t> leaves;
  std::vector<uint32_t> pending{node};
  while (!pending.empty()) {
    const fuzz::MapNode& n = im.Node(pending.back());
    pending.pop_back();
    if (n.level == 1) {
      leaves.insert(n.block);
    } else {
      pending.insert(pending.end(), n.children.begin(), n.children.end());
    }
  }
  return leaves;
}

void Require(bool condition, const std::string& what) {
  if (!condition) throw std::runtime_error("fixture no longer fits the row: " + what);
}

// Everything under `node` (a leaf, or an internal node) is gone: the
// entries of the directory's items there are lost, those whose stat data
// lies there are unreadable.
Expect LosesNode(const FixtureImage& im, const std::string& dir, uint32_t node, Error error) {
  Expect expect;
  expect.error = error;
  const std::set<uint32_t> under = LeavesUnder(im, node);
  for (const fuzz::MapItem& item : DirItems(im, dir))
    if (under.count(item.leaf) != 0) {
      const std::set<std::string> names = NamesIn(im, item);
      expect.lost.insert(names.begin(), names.end());
    }
  for (const fuzz::MapEntry& e : EntriesOf(im, dir))
    if (e.name != "." && e.name != ".." && !expect.lost.count(e.name) && under.count(StatLeaf(im, e)) != 0)
      expect.unreadable.insert(e.name);
  return expect;
}

// The middle one of the leaves that hold `dir`'s directory items, with
// items of the directory on both sides of it.
uint32_t MiddleDirLeaf(const FixtureImage& im, const std::string& dir) {
  std::vector<uint32_t> leaves;
  for (const fuzz::MapItem& item : DirItems(im, dir))
    if (leaves.empty() || leaves.back() != item.leaf) leaves.push_back(item.leaf);
  Require(leaves.size() >= 3, dir + " spans three leaves");
  return leaves[leaves.size() / 2];
}

// A leaf that holds the stat data of `dir`'s entries from its middle and
// none of its directory items.
uint32_t MiddleStatLeaf(const FixtureImage& im, const std::string& dir) {
  const std::vector<fuzz::MapEntry> entries = EntriesOf(im, dir);
  Require(entries.size() > 100, dir + " is large");
  const uint32_t leaf = StatLeaf(im, entries[entries.size() / 2]);
  for (const fuzz::MapItem& item : DirItems(im, dir)) Require(item.leaf != leaf, "a leaf of stat data only");
  return leaf;
}

// An internal node just above the leaves whose leaves hold only `dir`'s
// directory items, with items of the directory before and after it.
uint32_t InternalNodeInside(const FixtureImage& im, const std::string& dir) {
  const std::vector<fuzz::MapItem> items = DirItems(im, dir);
  for (const fuzz::MapNode& node : im.map.nodes()) {
    if (node.level != 2 || node.parent == 0) continue;
    const std::set<uint32_t> under = LeavesUnder(im, node.block);
    bool inside = true;
    for (const fuzz::MapItem& item : im.map.items())
      if (under.count(item.leaf) != 0)
        inside = inside && item.key.type == kDirectory && item.key.dirId == items[0].key.dirId &&
                 item.key.objectId == items[0].key.objectId;
    if (inside && under.count(items.back().leaf) == 0 && under.count(items.front().leaf) == 0) return node.block;
  }
  Require(false, "an internal node inside " + dir);
  return 0;
}

// The entry `name` names an object with no stat data anywhere.
std::function<Expect(const FixtureImage&, Damage&)> Dangling(const std::string& dir, const std::string& name) {
  return [=](const FixtureImage& im, Damage& d) {
    d.patch.Put32(im.Entry(dir, name).headAt + kEntryObjectId, 0x7FFFFFF0);
    return Expect{{}, {name}, std::nullopt};
  };
}

std::function<Expect(const FixtureImage&, Damage&)> FailsNode(const std::string& dir,
                                                              std::function<uint32_t(const FixtureImage&)> pick) {
  return [=](const FixtureImage& im, Damage& d) {
    const uint32_t node = pick(im);
    d.failing.insert(node);
    d.lostNode = node;
    return LosesNode(im, dir, node, Error::Io);
  };
}

std::function<Expect(const FixtureImage&, Damage&)> ZeroesLeaf(const std::string& dir,
                                                               std::function<uint32_t(const FixtureImage&)> pick) {
  return [=](const FixtureImage& im, Damage& d) {
    const uint32_t leaf = pick(im);
    d.patch.Fill(im.Block(leaf), im.map.blockSize, 0);
    d.lostNode = leaf;
    Expect expect = LosesNode(im, dir, leaf, Error::Corrupt);
    // A leaf of stat data alone costs only its objects: the names are all there.
    if (expect.lost.empty()) expect.error.reset();
    return expect;
  };
}

// The directory item in the middle of a large directory.
std::function<Expect(const FixtureImage&, Damage&)> MiddleItem(const std::string& dir,
                                                               std::function<void(const fuzz::MapItem&, Patch&)> damage) {
  return [=](const FixtureImage& im, Damage& d) {
    const std::vector<fuzz::MapItem> items = DirItems(im, dir);
    Require(items.size() >= 3, dir + " has three items");
    const fuzz::MapItem item = items[items.size() / 2];
    damage(item, d.patch);
    return Expect{NamesIn(im, item), {}, Error::Corrupt};
  };
}

void CountZero(const fuzz::MapItem& item, Patch& p) { p.Put16(item.headAt + kItemCount, 0); }

// A type (3.6: the top nibble of the key's last word) or uniqueness (3.5:
// the whole word) that names no item type.
void TypeOfNone(const fuzz::MapItem& item, Patch& p) {
  if (item.version == 0) {
    p.Put32(item.headAt + kItemKeyLast, 1234);
  } else {
    // Type 7, the offset kept.
    p.Put32(item.headAt + kItemKeyLast, static_cast<uint32_t>(((item.key.offset >> 32) & 0x0FFFFFFF) | 0x70000000));
  }
}

// The middle entry of a large directory's largest inner item goes back to
// cookie 3, below those before it: that entry and the rest of its item
// are lost, those before it are sound. A search that does not stop at the
// sound entries meets the middle one first and steps past them all.
std::function<Expect(const FixtureImage&, Damage&)> CookieStepsBack(const std::string& dir) {
  return [=](const FixtureImage& im, Damage& d) {
    const std::vector<fuzz::MapItem> items = DirItems(im, dir);
    Require(items.size() >= 3, dir + " has three items");
    std::vector<fuzz::MapEntry> entries;
    for (size_t i = 1; i + 1 < items.size(); ++i)
      if (std::vector<fuzz::MapEntry> held = im.map.Entries(items[i]); held.size() > entries.size()) entries = held;
    Require(entries.size() >= 8, dir + " has an inner item of eight entries");
    d.patch.Put32(entries[entries.size() / 2].headAt, 3);
    Expect expect{{}, {}, Error::Corrupt};
    for (size_t i = entries.size() / 2; i < entries.size(); ++i) expect.lost.insert(entries[i].name);
    return expect;
  };
}

// The root's only item: nothing of the root is left to list.
std::function<Expect(const FixtureImage&, Damage&)> RootItem(std::function<void(const fuzz::MapItem&, Patch&)> damage) {
  return [=](const FixtureImage& im, Damage& d) {
    const std::vector<fuzz::MapItem> items = DirItems(im, "/");
    Require(items.size() == 1, "the root has one item");
    damage(items[0], d.patch);
    return Expect{NamesIn(im, items[0]), {}, Error::Corrupt};
  };
}

const Row kRows[] = {
    {"dangling entry, 3.6", "sample", "/etc", Dangling("/etc", "passwd")},
    {"dangling entry, 3.5", "mbr-p5", "/docs", Dangling("/docs", "readme.txt")},
    {"dangling entry in a large directory", "tea-3.6", "/dir2000", Dangling("/dir2000", "entry-1275")},
    {"entry count 0, 3.6", "tea-3.6", "/dir2000", MiddleItem("/dir2000", CountZero)},
    {"entry count 0, 3.5", "shapes-3.5", "/many3000", MiddleItem("/many3000", CountZero)},
    {"entry count 0, 1 KiB blocks", "bs1024", "/", RootItem(CountZero)},
    {"entry cookie steps back, 3.6", "tea-3.6", "/dir2000", CookieStepsBack("/dir2000")},
    {"entry cookie steps back, 3.5", "shapes-3.5", "/many3000", CookieStepsBack("/many3000")},
    {"item type of none, 3.6", "tea-3.6", "/dir2000", MiddleItem("/dir2000", TypeOfNone)},
    {"item uniqueness of none, 3.5", "shapes-3.5", "/many3000", MiddleItem("/many3000", TypeOfNone)},
    {"item type of none, 1 KiB blocks", "bs1024", "/", RootItem(TypeOfNone)},
    {"leaf of directory items unreadable, 3.6", "tea-3.6", "/dir2000",
     FailsNode("/dir2000", [](const FixtureImage& im) { return MiddleDirLeaf(im, "/dir2000"); })},
    {"leaf of directory items unreadable, 3.5", "shapes-3.5", "/many3000",
     FailsNode("/many3000", [](const FixtureImage& im) { return MiddleDirLeaf(im, "/many3000"); })},
    {"leaf of directory items zeroed, 3.6", "tea-3.6", "/dir2000",
     ZeroesLeaf("/dir2000", [](const FixtureImage& im) { return MiddleDirLeaf(im, "/dir2000"); })},
    {"leaf of stat data unreadable", "tea-3.6", "/dir2000",
     FailsNode("/dir2000", [](const FixtureImage& im) { return MiddleStatLeaf(im, "/dir2000"); })},
    {"leaf of stat data zeroed", "tea-3.6", "/dir2000",
     ZeroesLeaf("/dir2000", [](const FixtureImage& im) { return MiddleStatLeaf(im, "/dir2000"); })},
    {"leaf of stat data unreadable, 3.5", "shapes-3.5", "/many3000",
     FailsNode("/many3000", [](const FixtureImage& im) { return MiddleStatLeaf(im, "/many3000"); })},
    {"internal node inside the directory unreadable", "dir100k", "/d100000",
     FailsNode("/d100000", [](const FixtureImage& im) { return InternalNodeInside(im, "/d100000"); })},
};

struct Seen {
  ObjectStat stat;
  bool unreadable = false;
};

// Every entry the damaged volume lists, by path, walking every directory
// it can enter.
void WalkTree(const Volume& volume, const ObjectStat& dir, const std::string& path, std::map<std::string, Seen>& seen,
              int depth = 0) {
  std::vector<std::pair<std::string, ObjectStat>> subdirs;
  (void)volume.ListDirectory(dir, 0, [&](const ListedEntry& e) {
    const std::string name(e.name);
    seen[Join(path, name)] = Seen{e.stat, e.unreadable};
    if (!e.unreadable && e.stat.IsDirectory() && name != "." && name != "..") subdirs.emplace_back(name, e.stat);
    return true;
  });
  if (depth < 64)
    for (const auto& [name, stat] : subdirs) WalkTree(volume, stat, Join(path, name), seen, depth + 1);
}

constexpr uint64_t kWholeFile = 1 << 20;

// The file's sha256 (files up to kWholeFile); a larger one, whose blocks
// no row damages, only has its start, middle and end read.
std::string Sha(const Volume& volume, const ObjectStat& file, const std::string& want) {
  if (file.size > kWholeFile) {
    std::vector<uint8_t> chunk(1 << 16);
    for (uint64_t at : {uint64_t{0}, file.size / 2, file.size - chunk.size()}) {
      Result<size_t> got = volume.ReadFile(file, at, chunk.data(), chunk.size());
      if (!got || *got != chunk.size()) return "read failed";
    }
    return want;
  }
  std::vector<uint8_t> bytes(static_cast<size_t>(file.size));
  Result<size_t> got = volume.ReadFile(file, 0, bytes.data(), bytes.size());
  if (!got || *got != bytes.size()) return "read failed";
  return Sha256Hex(bytes.data(), bytes.size());
}

void PrintTo(const Row& row, std::ostream* out) { *out << row.name << " of " << row.fixture; }

std::string RowName(const testing::TestParamInfo<Row>& info) {
  std::string name;
  for (const char* p = info.param.name; *p != 0; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return name;
}

class ListingDamage : public testing::TestWithParam<Row> {};

TEST_P(ListingDamage, ReportsTheDamageAndEverythingElseReadsAsTheManifestSays) {
  const Row& row = GetParam();
  const FixtureImage& im = Fixture(row.fixture);
  Damage damage;
  const Expect expect = row.apply(im, damage);
  const std::string dir = row.dir;
  const uint32_t bs = im.map.blockSize;
  auto source = [&] { return MakeFailingSource(MakePatchedSource(im.source, damage.patch), bs, damage.failing); };
  Result<std::unique_ptr<Volume>> opened = Volume::Open(source(), VolumeOptions::FromEnvironment());
  ASSERT_TRUE(opened) << ErrorText(opened.error());
  const Volume& volume = **opened;

  // The listing: every name the sound one has but those the damage took,
  // in order; the unreadable ones marked; the outcome told.
  std::vector<std::string> want;
  for (const fuzz::MapEntry& e : EntriesOf(im, dir))
    if (!expect.lost.count(e.name)) want.push_back(e.name);
  Result<ObjectStat> dirStat = volume.Lookup(dir);
  ASSERT_TRUE(dirStat) << ErrorText(dirStat.error());
  std::vector<std::string> names;
  std::vector<uint32_t> cookies;
  std::set<std::string> unreadable;
  Status listed = volume.ListDirectory(*dirStat, 0, [&](const ListedEntry& e) {
    names.emplace_back(e.name);
    cookies.push_back(e.cookie);
    if (e.unreadable) {
      unreadable.emplace(e.name);
      EXPECT_EQ(e.stat.mode, 0u) << e.name;
    }
    return true;
  });
  EXPECT_EQ(names, want);
  EXPECT_EQ(unreadable, expect.unreadable);
  if (expect.error) {
    ASSERT_FALSE(listed) << "the listing passes as complete";
    EXPECT_EQ(listed.error(), *expect.error) << ErrorText(listed.error());
  } else {
    EXPECT_TRUE(listed) << ErrorText(listed.error());
  }
  // Resumed after any listed entry, the listing goes on as the whole one
  // did (a stride fine enough to land inside every item).
  for (size_t k = 0; k < names.size(); k += std::max<size_t>(1, names.size() / 64)) {
    std::vector<std::string> rest;
    (void)volume.ListDirectory(*dirStat, cookies[k], [&](const ListedEntry& e) {
      rest.emplace_back(e.name);
      return true;
    });
    EXPECT_TRUE(std::equal(rest.begin(), rest.end(), names.begin() + static_cast<ptrdiff_t>(k) + 1, names.end()))
        << "resumed after " << names[k];
  }
  // A name the damage touched never reads, and never as absent.
  for (const std::set<std::string>* touched : {&expect.lost, &expect.unreadable})
    for (const std::string& name : *touched) {
      if (name == "." || name == "..") continue;
      Result<ObjectStat> found = volume.LookupIn(*dirStat, name);
      ASSERT_FALSE(found) << name;
      EXPECT_NE(found.error(), Error::NotFound) << name;
    }

  // Through the boundary: the same names, mode 0 for the unreadable, and
  // the end marker tells an incomplete listing.
  Result<std::unique_ptr<Volume>> again = Volume::Open(source(), VolumeOptions::FromEnvironment());
  ASSERT_TRUE(again);
  FileSystem* fs = CreateFileSystem(std::move(*again));
  ASSERT_NE(fs, nullptr);
  const uint32_t handle = fs->DirOpen(dir.c_str());
  ASSERT_NE(handle, kInvalidHandle);
  DirEntry entry;
  std::vector<std::string> delivered;
  while (fs->DirNext(handle, &entry) != 0) {
    delivered.emplace_back(entry.name);
    EXPECT_EQ(entry.mode == 0, expect.unreadable.count(entry.name) == 1) << entry.name;
  }
  EXPECT_EQ(delivered, want);
  EXPECT_EQ(entry.reserved, expect.error ? 1 : 0);
  fs->DirClose(handle);
  fs->Release();

  // The rest of the tree, from the root: what the damage does not touch
  // reads as the manifest says.
  std::map<std::string, Seen> seen;
  WalkTree(volume, *volume.Lookup("/"), "/", seen);
  const std::string inside = dir == "/" ? "/" : dir + "/";
  auto touched = [&](const std::string& path) {
    if (path.rfind(inside, 0) != 0) return false;
    const std::string name = path.substr(inside.size(), path.find('/', inside.size()) - inside.size());
    return expect.lost.count(name) != 0 || expect.unreadable.count(name) != 0;
  };
  const std::set<uint32_t> lostLeaves = damage.lostNode != 0 ? LeavesUnder(im, damage.lostNode) : std::set<uint32_t>{};
  size_t checked = 0;
  for (const ManifestEntry& m : im.manifest) {
    if (m.path == "/" || touched(m.path)) continue;
    auto it = seen.find(m.path);
    ASSERT_NE(it, seen.end()) << m.path << " is no longer listed";
    ASSERT_FALSE(it->second.unreadable) << m.path;
    const ObjectStat& stat = it->second.stat;
    EXPECT_EQ(uint32_t{stat.mode}, m.mode) << m.path;
    if (m.type == 'f') {
      EXPECT_EQ(stat.size, m.size) << m.path;
      // A file whose body lay in the lost block fails to read; every other
      // reads whole.
      bool bodyLost = false;
      for (const fuzz::MapItem& item : ItemsByObject(im).at(Pack(stat.key.dirId, stat.key.objectId)))
        bodyLost = bodyLost || lostLeaves.count(item.leaf) != 0;
      EXPECT_EQ(Sha(volume, stat, m.sha256), bodyLost ? "read failed" : m.sha256) << m.path;
    }
    ++checked;
  }
  EXPECT_TRUE(im.manifest.empty() || checked > 0);
}

INSTANTIATE_TEST_SUITE_P(Kinds, ListingDamage, testing::ValuesIn(kRows), RowName);

}  // namespace
}  // namespace pelidor::test
