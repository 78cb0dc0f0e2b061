// An object's stat data, found in the tree by its key.
#pragma once

#include "core/result.h"
#include "format/object.h"
#include "tree/tree.h"

namespace pelidor {

// The stat data of object `key`; NotFound when it has none.
Result<ObjectStat> ReadStatData(const Tree& tree, const ObjectKey& key);

}  // namespace pelidor
