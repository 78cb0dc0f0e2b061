// Stat data of both formats, decoded into ObjectStat.
#pragma once

#include "node.h"
#include "tree.h"
#include "volume.h"

namespace pelidor {

// Decodes the stat-data item `item` with body `body` of object `key`: the
// head's version picks the format, the length must match it (32 or 44
// bytes; a damaged version word is settled by the length alone).
Result<ObjectStat> DecodeStatData(const ObjectKey& key, const Item& item, std::span<const uint8_t> body);

// The stat data of object `key`; NotFound when it has none.
Result<ObjectStat> ReadStatData(const Tree& tree, const ObjectKey& key);

}  // namespace pelidor
