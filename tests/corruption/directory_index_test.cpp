// A large directory held whole for lookups answers every name as a search of
// the tree does, before and after it is built: on sound directories, under
// an unknown hash, and where an entry, an object's stat data, the directory
// itself or a disk block is damaged. Once built, its lookups read nothing.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "damaged_image.h"
#include "fs/volume.h"
#include "patched_source.h"

namespace pelidor::test {
namespace {

using fuzz::kStat;

std::string Describe(const Result<ObjectStat>& r) {
  if (!r) return std::string("error ") + ErrorText(r.error());
  const ObjectStat& s = *r;
  return std::to_string(s.key.dirId) + "," + std::to_string(s.key.objectId) + " mode " + std::to_string(s.mode) +
         " nlink " + std::to_string(s.nlink) + " size " + std::to_string(s.size) + " uid " + std::to_string(s.uid) +
         " gid " + std::to_string(s.gid) + " times " + std::to_string(s.atime) + "," + std::to_string(s.mtime) + "," +
         std::to_string(s.ctime) + " blocks " + std::to_string(s.blocks) + " rdev " + std::to_string(s.rdev) +
         " generation " + std::to_string(s.generation) + (s.v2 ? " v2" : " v1");
}

std::unique_ptr<Volume> OpenWith(SourcePtr source, size_t indexBytes) {
  VolumeOptions options = VolumeOptions::FromEnvironment();
  options.replayJournal = false;  // the map reads the disk as it stands
  options.cacheBytes = 64u << 10;  // the tree's leaves do not stay: a lookup through it reads
  options.directoryIndexBytes = indexBytes;
  Result<std::unique_ptr<Volume>> volume = Volume::Open(std::move(source), options);
  if (!volume) throw std::runtime_error(std::string("does not open: ") + ErrorText(volume.error()));
  return std::move(*volume);
}

struct IndexCase {
  const char* name;
  const char* image;
  const char* dir;
  std::function<void(const FixtureImage&, Patch&)> damage;
  bool indexed;  // the directory can be held whole
  std::function<std::set<uint64_t>(const FixtureImage&)> failing = nullptr;  // blocks that fail to read
  HashCode hash = HashCode::Tea;  // the hash lookups go by
};

void PrintTo(const IndexCase& c, std::ostream* os) { *os << c.name; }

// The entry `name` of `dir` and where its name's bytes lie.
uint64_t NameAt(const FixtureImage& im, const std::string& dir, const std::string& name) {
  fuzz::MapItem item;
  const fuzz::MapEntry entry = im.Entry(dir, name, &item);
  return item.bodyAt + entry.location;
}

std::vector<IndexCase> Cases() {
  const auto sound = [](const FixtureImage&, Patch&) {};
  return {
      {"sound", "tea-3.6", "/dir2000", sound, true},
      {"sound_100000_entries", "dir100k", "/d100000", sound, true, nullptr, HashCode::R5},
      // Its cookie no longer matches its name: neither name finds it.
      {"entry_renamed", "tea-3.6", "/dir2000",
       [](const FixtureImage& im, Patch& p) { p.Bytes(NameAt(im, "/dir2000", "entry-0500") + 9, {'X'}); }, true},
      // Unreadable objects stay so; a file whose stat data says directory
      // still meets the check of its "..".
      {"stat_data_damaged", "tea-3.6", "/dir2000",
       [](const FixtureImage& im, Patch& p) {
         p.Fill(im.Item("/dir2000/entry-0500", kStat).bodyAt, 12, 0xFF);
         p.Fill(im.Item("/dir2000/entry-1500", kStat).bodyAt, 12, 0xFF);
         p.Put16(im.Item("/dir2000/entry-1000", kStat).bodyAt, 0x41ED);
       },
       true},
      // An entry head pointing into the heads: the listing stops there, and
      // lookups past it fail as they did.
      {"directory_item_damaged", "tea-3.6", "/dir2000",
       [](const FixtureImage& im, Patch& p) { p.Put16(im.Entry("/dir2000", "entry-1000").headAt + 12, 0); }, false},
      {"stat_leaf_fails", "tea-3.6", "/dir2000", sound, false,
       [](const FixtureImage& im) { return std::set<uint64_t>{im.LeafOf("/dir2000/entry-0500")}; }},
      // A root name that matches no hash: names are compared one by one.
      {"hash_unknown", "tea-3.6", "/dir2000",
       [](const FixtureImage& im, Patch& p) { p.Bytes(NameAt(im, "/", "usr") + 2, {'q'}); }, true, nullptr,
       HashCode::Unknown},
  };
}

class DirectoryIndexing : public ::testing::TestWithParam<IndexCase> {};

TEST_P(DirectoryIndexing, AnswersAsTheTreeDoes) {
  const IndexCase& c = GetParam();
  const FixtureImage& im = Fixture(c.image);
  Patch patch;
  c.damage(im, patch);
  const std::set<uint64_t> failing = c.failing ? c.failing(im) : std::set<uint64_t>{};
  SourcePtr damaged = MakePatchedSource(im.source, patch);
  std::unique_ptr<Volume> tree = OpenWith(MakeFailingSource(damaged, im.map.blockSize, failing), 0);
  std::shared_ptr<FailingSource> counted = MakeFailingSource(damaged, im.map.blockSize, failing);
  std::unique_ptr<Volume> indexed = OpenWith(counted, VolumeOptions{}.directoryIndexBytes);
  ASSERT_EQ(indexed->Hashes().used, c.hash);

  Result<ObjectStat> dir = tree->Lookup(c.dir);
  ASSERT_TRUE(dir.ok());
  std::vector<std::string> names{"absent", "entry-050X", "entry-9999", "name99999999", ".", ".."};
  for (const ManifestEntry* e : ChildrenOf(im.manifest, c.dir)) names.push_back(e->Name());
  ASSERT_GT(names.size(), 1000u);
  std::vector<std::string> expected;
  for (const std::string& name : names) expected.push_back(Describe(tree->LookupIn(*dir, name)));

  // The first pass builds the index part way; the second asks it alone.
  for (int pass = 0; pass < 2; ++pass) {
    const uint64_t readsBefore = counted->reads.load();
    for (size_t i = 0; i < names.size(); ++i) {
      if (pass == 1 && (names[i] == "." || names[i] == "..")) continue;
      ASSERT_EQ(Describe(indexed->LookupIn(*dir, names[i])), expected[i]) << names[i] << ", pass " << pass;
    }
    if (pass == 1) {
      const uint64_t reads = counted->reads.load() - readsBefore;
      if (c.indexed) {
        EXPECT_EQ(reads, 0u) << "the directory is held whole";
      } else {
        EXPECT_GT(reads, 0u) << "the damaged directory is searched through the tree";
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, DirectoryIndexing, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A directory larger than the whole budget is never held: its lookups keep
// reading the tree, and still find every name.
TEST(DirectoryIndexing, DirectoryLargerThanTheBudgetStaysInTheTree) {
  const FixtureImage& im = Fixture("tea-3.6");
  std::shared_ptr<FailingSource> counted = MakeFailingSource(im.source, im.map.blockSize, {});
  std::unique_ptr<Volume> volume = OpenWith(counted, 64u << 10);
  Result<ObjectStat> dir = volume->Lookup("/dir2000");
  ASSERT_TRUE(dir.ok());
  const std::vector<const ManifestEntry*> children = ChildrenOf(im.manifest, "/dir2000");
  for (int pass = 0; pass < 2; ++pass) {
    const uint64_t readsBefore = counted->reads.load();
    for (const ManifestEntry* e : children) {
      Result<ObjectStat> found = volume->LookupIn(*dir, e->Name());
      ASSERT_TRUE(found.ok()) << e->path;
      EXPECT_EQ(found->size, e->size) << e->path;
    }
    if (pass == 1) {
      EXPECT_GT(counted->reads.load() - readsBefore, 0u);
    }
  }
}

}  // namespace
}  // namespace pelidor::test
