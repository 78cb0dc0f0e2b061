// An object's stat data, found in the tree by its key.
#pragma once

#include <optional>

#include "core/result.h"
#include "format/object.h"
#include "tree/tree.h"

namespace pelidor {

// The stat data of object `key`; NotFound when it has none.
Result<ObjectStat> ReadStatData(const Tree& tree, const ObjectKey& key);

// Reads stat data one object after another through one cursor, so that the
// objects of one directory, whose stat data lie side by side, cost a search
// of one leaf each rather than one from the root. Not thread-safe.
class StatReader {
 public:
  explicit StatReader(const Tree& tree) : tree_(tree) {}
  Result<ObjectStat> Read(const ObjectKey& key);

 private:
  const Tree& tree_;
  std::optional<Cursor> cursor_;
};

}  // namespace pelidor
