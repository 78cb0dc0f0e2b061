// An object's key in its three uses: ordered as the tree orders objects,
// packed into one word that sorts the same way and unpacks to itself, and
// hashed alike for equal keys.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "format/key.h"
#include "format/object.h"

namespace pelidor {
namespace {

// In tree order; neighbours differ across each half's edges.
const std::vector<ObjectKey> kInOrder = {
    {0, 0}, {0, 1}, {0, 0xFFFFFFFFu}, {1, 0}, {1, 2}, {1, 0xFFFFFFFFu}, {2, 1}, {0xFFFFFFFFu, 0}, {0xFFFFFFFFu, 0xFFFFFFFFu},
};

TEST(ObjectKeyTest, PackedFormSortsAsTheKeysAndUnpacksToThem) {
  for (size_t i = 0; i < kInOrder.size(); ++i) {
    const ObjectKey a = kInOrder[i];
    EXPECT_EQ(ObjectKey::FromPacked(a.Packed()), a) << i;
    EXPECT_EQ(std::hash<ObjectKey>{}(a), std::hash<ObjectKey>{}(ObjectKey::FromPacked(a.Packed()))) << i;
    for (size_t j = 0; j < kInOrder.size(); ++j) {
      const ObjectKey b = kInOrder[j];
      EXPECT_EQ(a < b, i < j) << i << " " << j;
      EXPECT_EQ(a == b, i == j) << i << " " << j;
      EXPECT_EQ(a.Packed() < b.Packed(), i < j) << i << " " << j;
    }
  }
}

TEST(ObjectKeyTest, TreeKeysOrderByTheirObjectFirst) {
  for (size_t i = 0; i + 1 < kInOrder.size(); ++i) {
    const ObjectKey a = kInOrder[i], b = kInOrder[i + 1];
    // The highest item of a sorts before the lowest of b.
    const Key last{a.dirId, a.objectId, UINT64_MAX, ItemType::Any};
    const Key first{b.dirId, b.objectId, 0, ItemType::StatData};
    EXPECT_LT(last, first) << i;
    EXPECT_EQ(last.Object(), a) << i;
  }
}

}  // namespace
}  // namespace pelidor
