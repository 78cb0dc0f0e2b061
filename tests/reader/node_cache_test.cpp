// The node cache driven directly: which nodes stay within its budget as
// leaves and internal nodes come and are asked for again.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tree/node.h"
#include "tree/node_cache.h"

namespace pelidor {
namespace {

constexpr size_t kBlockSize = 512;

// An empty leaf, or an internal node with one child, of block `block`.
NodeRef MakeNode(uint32_t block, bool leaf) {
  std::unique_ptr<uint8_t[]> bytes(new uint8_t[kBlockSize]);
  std::memset(bytes.get(), 0, kBlockSize);
  bytes[0] = leaf ? 1 : 2;  // the level; no items, no keys
  Result<NodeRef> node = Node::Parse(block, std::move(bytes), kBlockSize, 2);
  EXPECT_TRUE(node.ok());
  return node.ok() ? *node : nullptr;
}

struct Step {
  char what;  // 'L' insert a leaf, 'I' insert an internal node, 'F' find
  uint32_t block;
};

struct Row {
  const char* name;
  // The budget in leaves and internal nodes' footprints.
  size_t leaves, internals;
  std::vector<Step> steps;
  std::set<uint32_t> kept;
};

TEST(NodeCache, KeepsWhatTheBudgetAndTheOrderOfUseAllow) {
  const size_t leaf = MakeNode(1, true)->Footprint(), internal = MakeNode(1, false)->Footprint();
  ASSERT_LT(internal, leaf);
  const Row rows[] = {
      {"the least recently used leaf goes", 2, 0, {{'L', 1}, {'L', 2}, {'L', 3}}, {2, 3}},
      {"a find makes a leaf recent", 2, 0, {{'L', 1}, {'L', 2}, {'F', 1}, {'L', 3}}, {1, 3}},
      {"a miss changes nothing", 2, 0, {{'L', 1}, {'L', 2}, {'F', 9}, {'L', 3}}, {2, 3}},
      {"leaves go before internal nodes", 1, 1, {{'I', 10}, {'L', 1}, {'L', 2}}, {10, 2}},
      {"internal nodes go once no leaf is left", 1, 1, {{'I', 10}, {'I', 11}, {'L', 1}}, {11, 1}},
      {"internal nodes in the order of use", 0, 2, {{'I', 10}, {'I', 11}, {'F', 10}, {'I', 12}}, {10, 12}},
      {"inserted again: one copy, recent", 2, 0, {{'L', 1}, {'L', 2}, {'L', 1}, {'L', 3}}, {1, 3}},
      {"a node larger than the budget is not kept", 0, 1, {{'L', 1}, {'I', 10}}, {10}},
      {"a budget of 0 keeps nothing", 0, 0, {{'L', 1}, {'I', 10}}, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    NodeCache cache(row.leaves * leaf + row.internals * internal);
    std::map<uint32_t, NodeRef> last;  // the copy inserted last of each block
    for (const Step& step : row.steps) {
      if (step.what == 'F') {
        NodeRef found = cache.Find(step.block);
        if (found != nullptr) {
          EXPECT_EQ(found, last[step.block]);
        }
        continue;
      }
      NodeRef node = MakeNode(step.block, step.what == 'L');
      ASSERT_NE(node, nullptr);
      cache.Insert(node);
      last[step.block] = node;
    }
    std::set<uint32_t> kept;
    for (const auto& [block, node] : last) {
      NodeRef found = cache.Find(block);
      if (found == nullptr) continue;
      kept.insert(block);
      EXPECT_EQ(found, node) << "block " << block << ": an older copy";
    }
    EXPECT_EQ(kept, row.kept);
  }
}

}  // namespace
}  // namespace pelidor
