// The mount's own parts that the fixtures cannot reach: device numbers too
// large for them, and the kernel's reference counting of node ids.
#include <gtest/gtest.h>
#include <sys/sysmacros.h>

#include "kernel_view.h"
#include "inode_table.h"

namespace pelidor::mount {
namespace {

TEST(MountDevices, DecodeBothEncodings) {
  struct Case {
    uint32_t stored;
    unsigned major, minor;
  };
  const Case cases[] = {
      {259, 1, 3},                 // the fixtures' /special/chardev
      {2049, 8, 1},                // /special/blockdev
      {0xFFFF, 255, 255},          // the largest 16-bit number
      {0x12310345, 0x103, 0x12345},  // major 259, a minor above 255
      {0xFFFFFFFF, 0xFFF, 0xFFFFF},
  };
  for (const Case& c : cases) {
    const dev_t device = DecodeDevice(c.stored);
    EXPECT_EQ(major(device), c.major) << std::hex << c.stored;
    EXPECT_EQ(minor(device), c.minor) << std::hex << c.stored;
  }
}

ObjectStat Object(uint32_t dirId, uint32_t objectId) {
  ObjectStat stat;
  stat.key = {dirId, objectId};
  stat.mode = 0100644;
  return stat;
}

TEST(MountInodeTable, NodeIdsFollowKeys) {
  EXPECT_EQ(InodeTable::NodeIdOf(kRootKey), 1u);
  // Two objects that share an object id (a damaged disk) still differ.
  EXPECT_NE(InodeTable::NodeIdOf({5, 9}), InodeTable::NodeIdOf({6, 9}));
  EXPECT_EQ(InodeTable::NodeIdOf({5, 9}), InodeTable::NodeIdOf({5, 9}));
  // A key that would alias the root's node id is refused.
  EXPECT_EQ(InodeTable::NodeIdOf({0, 1}), 0u);
}

TEST(MountInodeTable, InodeNumbersUniquePerKeyAndStable) {
  ObjectStat root = Object(1, 2);
  root.mode = 040755;
  InodeTable table(root);
  EXPECT_EQ(table.InodeOf(kRootKey), 2u);
  EXPECT_EQ(table.InodeOf({5, 9}), 9u);  // the object id, as the kernel numbered it
  // A second object with the same object id (a damaged disk) gets its whole key.
  EXPECT_EQ(table.InodeOf({6, 9}), uint64_t{6} << 32 | 9);
  EXPECT_EQ(table.InodeOf({5, 9}), 9u);  // and the first keeps its number
  EXPECT_EQ(table.InodeOf({6, 9}), uint64_t{6} << 32 | 9);
  EXPECT_EQ(table.InodeOf({7, 2}), uint64_t{7} << 32 | 2);  // the root's object id is taken
}

TEST(MountInodeTable, EntriesLiveUntilTheLastForget) {
  ObjectStat root = Object(1, 2);
  root.mode = 040755;
  InodeTable table(root);
  const uint64_t node = table.Remember(Object(5, 9));
  EXPECT_EQ(table.Remember(Object(5, 9)), node);  // a second name or lookup
  EXPECT_EQ(table.Remember(Object(5, 9)), node);
  table.Forget(node, 2);
  ASSERT_TRUE(table.Find(node).has_value());
  EXPECT_EQ(table.Find(node)->key.objectId, 9u);
  table.Forget(node, 1);
  EXPECT_FALSE(table.Find(node).has_value());
  table.Forget(node, 1);  // an unknown node is harmless

  // The root is always there, whatever the kernel forgets.
  table.Forget(1, 100);
  ASSERT_TRUE(table.Find(1).has_value());
  EXPECT_EQ(table.Find(1)->key, kRootKey);
  // (0, 1), the root's parent, would alias the root's node; another dirId 0
  // key (salvage's virtual directory) takes its object id, which no key
  // with a dirId has as its node.
  EXPECT_EQ(table.Remember(Object(0, 1)), 0u);
  EXPECT_EQ(table.Remember(Object(0, 0)), 0u);
  EXPECT_EQ(table.Size(), 0u);
  EXPECT_EQ(table.Remember(Object(0, 0xFFFFFFFFu)), 0xFFFFFFFFu);
  EXPECT_EQ(table.Find(0xFFFFFFFFu)->key.objectId, 0xFFFFFFFFu);
}

}  // namespace
}  // namespace pelidor::mount
