#include "fs/stat_reader.h"

#include "format/stat_data.h"

namespace pelidor {

Result<ObjectStat> ReadStatData(const Tree& tree, const ObjectKey& key) {
  Cursor cursor(tree);
  Key want{key.dirId, key.objectId, 0, ItemType::StatData};
  // The leaf whose range holds the key holds its stat data, if there is any:
  // the leaf to its right is never read for it.
  if (Status s = cursor.SeekFloor(want); !s) return s.error();
  if (cursor.AtEnd() || cursor.item().key != want) return Error::NotFound;
  return DecodeStatData(key, cursor.item(), cursor.body());
}

}  // namespace pelidor
