// Stat data of both formats, decoded into ObjectStat.
#pragma once

#include "core/byte_view.h"
#include "core/result.h"
#include "format/item_head.h"
#include "format/object.h"

namespace pelidor {

// Decodes the stat-data item `item` with body `body` of object `key`: the
// head's version picks the format, the length must match it (32 or 44
// bytes; a damaged version word is settled by the length alone).
Result<ObjectStat> DecodeStatData(const ObjectKey& key, const ItemHead& item, ByteView body);

}  // namespace pelidor
