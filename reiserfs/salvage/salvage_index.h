// The second half of salvage: the surveyed leaves made into one index that
// the tree serves searches from (Tree::Serve). Where two leaves hold the
// same keys one is kept by fixed rules; between two kept leaves whose keys
// may not continue each other, a lost span makes reads there fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "format/key.h"
#include "format/object.h"
#include "salvage/salvage_report.h"
#include "tree/tree.h"

namespace pelidor {

// The index holds, per leaf, one key and one child pointer, and at most
// one lost span beside it costs the same again.
inline constexpr size_t kIndexBytesPerLeaf = 2 * (sizeof(Key) + sizeof(uint32_t));

// What the indexed leaves hold of one object.
struct SalvagedObject {
  ObjectKey key;
  bool hasStat = false;
  uint16_t mode = 0;
  uint64_t size = 0;
  bool hasDirectoryItems = false;
  uint64_t directoryBytes = 0;  // bodies of its directory items
  uint64_t bodyEnd = 0;         // file bytes its items cover from 0 without a gap
  bool bodyContiguous = true;
};

struct SalvageIndex {
  NodeRef root;
  std::vector<SalvagedObject> objects;  // in key order
  SalvageReport report;
};

// Surveys `tree` and builds its index, holding at most `indexBytes` for it
// (past that, the keys beyond the last leaf indexed are one lost span and
// the report says incomplete). Reads only.
SalvageIndex BuildSalvageIndex(const Tree& tree, size_t indexBytes);

// When `key` lies in a lost span of index `root`, or in the leaf right
// before one, the first key of the leaf after that span (a walk that
// failed there resumes at it, knowing that it skipped keys).
std::optional<Key> PastLostSpan(const Node& root, const Key& key);

}  // namespace pelidor
