#include "fs/stat_reader.h"

#include "format/stat_data.h"

namespace pelidor {
namespace {

Result<ObjectStat> StatAt(Cursor& cursor, const ObjectKey& key, bool near) {
  Key want{key.dirId, key.objectId, 0, ItemType::StatData};
  // The leaf whose range holds the key holds its stat data, if there is any:
  // the leaf to its right is never read for it.
  if (Status s = near ? cursor.SeekFloorNear(want) : cursor.SeekFloor(want); !s) return s.error();
  if (cursor.AtEnd() || cursor.item().key != want) return Error::NotFound;
  return DecodeStatData(key, cursor.item(), cursor.body());
}

}  // namespace

Result<ObjectStat> ReadStatData(const Tree& tree, const ObjectKey& key) {
  Cursor cursor(tree);
  return StatAt(cursor, key, false);
}

Result<ObjectStat> StatReader::Read(const ObjectKey& key) {
  if (!cursor_) cursor_.emplace(tree_);
  Result<ObjectStat> stat = StatAt(*cursor_, key, true);
  // A search that failed may leave the cursor part way: start afresh.
  if (!stat && stat.error() != Error::NotFound) cursor_.reset();
  return stat;
}

}  // namespace pelidor
