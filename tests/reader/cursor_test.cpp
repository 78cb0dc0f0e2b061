// A floor search that starts from the cursor's leaf lands where one from
// the root does, for every key of a tree and the keys between them, in key
// order, in random order, and after the cursor has walked to either end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <random>
#include <vector>

#include "fixtures.h"
#include "format/superblock.h"
#include "image.h"
#include "io/byte_source.h"
#include "tree/tree.h"

namespace pelidor::test {
namespace {

// The item a cursor stands at: its key, unique in a sound tree, and where
// its body lies in its leaf.
struct Where {
  bool atEnd = true;
  Key key;
  uint16_t location = 0;
  friend bool operator==(const Where&, const Where&) = default;
};

Where At(const Cursor& cursor) {
  if (cursor.AtEnd()) return {};
  return {false, cursor.item().key, cursor.item().location};
}

class CursorNear : public ::testing::TestWithParam<const char*> {};

TEST_P(CursorNear, FindsWhatASearchFromTheRootFinds) {
  const std::vector<uint8_t> bytes = LoadImage(FixturePath(GetParam()));
  SourcePtr source = MakeBorrowedMemorySource(bytes.data(), bytes.size());
  Result<SuperBlock> sb = ReadSuperBlock(*source);
  ASSERT_TRUE(sb.ok());
  ASSERT_GE(sb->treeHeight, 3) << "a tree with internal levels shows the search";
  Tree tree(source, *sb, 1 << 20);

  // Every item's key, and probes just below and above each.
  std::vector<Key> probes;
  Cursor walk(tree);
  ASSERT_TRUE(walk.Seek(Key{}).ok());
  while (!walk.AtEnd()) {
    const Key key = walk.item().key;
    probes.push_back(key);
    Key above = key;
    ++above.offset;
    probes.push_back(above);
    if (key.offset > 0) {
      Key below = key;
      --below.offset;
      probes.push_back(below);
    }
    ASSERT_TRUE(walk.Next().ok());
  }
  probes.push_back(Key{});
  probes.push_back(Key{0xFFFFFFFFu, 0xFFFFFFFFu, ~uint64_t{0}, ItemType::Any});
  ASSERT_GT(probes.size(), 1000u);

  auto check = [&](Cursor& near, const Key& key) {
    Cursor fresh(tree);
    ASSERT_TRUE(fresh.SeekFloor(key).ok());
    ASSERT_TRUE(near.SeekFloorNear(key).ok());
    ASSERT_EQ(At(near), At(fresh)) << key.dirId << "," << key.objectId << "," << key.offset;
  };
  Cursor near(tree);
  for (const Key& key : probes) ASSERT_NO_FATAL_FAILURE(check(near, key));
  std::vector<Key> shuffled = probes;
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
  for (size_t i = 0; i < std::min<size_t>(shuffled.size(), 20000); ++i) {
    ASSERT_NO_FATAL_FAILURE(check(near, shuffled[i]));
    // Now and then off the ends, where a step leaves the path behind.
    if (i % 1000 == 0) {
      ASSERT_TRUE(near.Seek(probes.back()).ok());
      ASSERT_NO_FATAL_FAILURE(check(near, shuffled[i]));
      ASSERT_TRUE(near.Seek(Key{}).ok());
      ASSERT_TRUE(near.Prev().ok());
      ASSERT_NO_FATAL_FAILURE(check(near, shuffled[i]));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, CursorNear, ::testing::Values("dir100k.img", "tea-3.6.img"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           std::string name = info.param;
                           for (char& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

}  // namespace
}  // namespace pelidor::test
