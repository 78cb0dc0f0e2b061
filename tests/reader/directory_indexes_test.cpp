// The indexes of one volume stay within their budget: a directory held
// whole gives way to the next one built, and one given up is built again
// when asked for, answering as the tree does each time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures.h"
#include "format/superblock.h"
#include "fs/directory.h"
#include "fs/directory_index.h"
#include "fs/stat_reader.h"
#include "fs/volume.h"
#include "image.h"
#include "manifest.h"

namespace pelidor::test {
namespace {

std::string Describe(const Result<ObjectStat>& r) {
  if (!r) return std::string("error ") + ErrorText(r.error());
  return std::to_string(r->key.objectId) + " mode " + std::to_string(r->mode) + " size " + std::to_string(r->size) +
         " mtime " + std::to_string(r->mtime);
}

// What a search of the tree gives for `name` in `dir`.
Result<ObjectStat> ThroughTree(const Tree& tree, HashCode hash, const ObjectKey& dir, const std::string& name) {
  Result<FoundEntry> found = FindEntry(tree, hash, dir, name);
  if (!found) return found.error();
  Result<ObjectStat> stat = ReadStatData(tree, found->target);
  if (!stat && stat.error() == Error::NotFound) return Error::Corrupt;
  return stat;
}

TEST(DirectoryIndexes, StayWithinTheBudgetAndAreBuiltAgain) {
  const std::vector<uint8_t> bytes = LoadImage(FixturePath("tea-3.6.img"));
  SourcePtr source = MakeBorrowedMemorySource(bytes.data(), bytes.size());
  Result<SuperBlock> sb = ReadSuperBlock(*source);
  ASSERT_TRUE(sb.ok());
  Tree tree(source, *sb, 1 << 20);
  VolumeOptions options;
  options.directoryIndexBytes = 0;
  Result<std::unique_ptr<Volume>> volume = Volume::Open(source, options);
  ASSERT_TRUE(volume.ok());
  const HashCode hash = (*volume)->Hashes().used;
  const std::vector<ManifestEntry> manifest = ReadManifest(FixturePath("tea-3.6.manifest"));

  struct Dir {
    ObjectStat stat;
    std::vector<std::string> names;
    size_t bytes = 0;
  };
  std::vector<Dir> dirs;
  for (const char* path : {"/dir2000", "/usr/include", "/"}) {
    Result<ObjectStat> stat = (*volume)->Lookup(path);
    ASSERT_TRUE(stat.ok()) << path;
    Dir dir{*stat, {"absent"}};
    for (const ManifestEntry* e : ChildrenOf(manifest, path))
      if (e->Name() != "." && e->Name() != "..") dir.names.push_back(e->Name());
    Result<std::unique_ptr<const DirectoryIndex>> whole = DirectoryIndex::Build(tree, hash, stat->key, SIZE_MAX);
    ASSERT_TRUE(whole.ok()) << path;
    dir.bytes = (*whole)->bytes();
    dirs.push_back(std::move(dir));
  }
  // Room for the largest and one other, never for all three.
  const size_t budget = dirs[0].bytes + std::max(dirs[1].bytes, dirs[2].bytes);
  // Every directory held from its first lookup on.
  DirectoryIndexes indexes(budget, {0, uint64_t{1} << 40});
  for (int round = 0; round < 3; ++round) {
    for (const Dir& dir : dirs) {
      for (const std::string& name : dir.names) {
        std::optional<Result<ObjectStat>> got = indexes.Find(tree, hash, dir.stat, name);
        ASSERT_TRUE(got.has_value()) << name << " in round " << round;
        ASSERT_EQ(Describe(*got), Describe(ThroughTree(tree, hash, dir.stat.key, name))) << name;
        ASSERT_LE(indexes.HeldBytes(), budget);
      }
    }
  }
  // The root, asked last, is held, and so is at most one other.
  EXPECT_GE(indexes.HeldBytes(), dirs[2].bytes);
  EXPECT_LT(indexes.HeldBytes(), dirs[0].bytes + dirs[1].bytes + dirs[2].bytes);
}

}  // namespace
}  // namespace pelidor::test
