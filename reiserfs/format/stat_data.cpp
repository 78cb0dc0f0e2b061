#include "stat_data.h"

#include "endian.h"
#include "layout.h"

namespace pelidor {

Result<ObjectStat> DecodeStatData(const ObjectKey& key, const Item& item, std::span<const uint8_t> body) {
  bool v2;
  if (body.size() == disk::kStatDataV2Size && item.version != disk::kItemVersion1) {
    v2 = true;
  } else if (body.size() == disk::kStatDataV1Size && item.version != disk::kItemVersion2) {
    v2 = false;
  } else {
    return Error::Corrupt;
  }
  const uint8_t* b = body.data();
  ObjectStat st;
  st.key = key;
  st.v2 = v2;
  st.mode = Le16(b);
  if (v2) {
    st.nlink = Le32(b + 4);
    st.size = Le64(b + 8);
    st.uid = Le32(b + 16);
    st.gid = Le32(b + 20);
    st.atime = Le32(b + 24);
    st.mtime = Le32(b + 28);
    st.ctime = Le32(b + 32);
    st.blocks = Le32(b + 36);
    uint32_t last = Le32(b + 40);
    uint16_t type = st.mode & disk::kModeTypeMask;
    if (type == 0x2000 || type == 0x6000) st.rdev = last;
  } else {
    st.nlink = Le16(b + 2);
    st.uid = Le16(b + 4);
    st.gid = Le16(b + 6);
    st.size = Le32(b + 8);
    st.atime = Le32(b + 12);
    st.mtime = Le32(b + 16);
    st.ctime = Le32(b + 20);
    uint32_t word = Le32(b + 24);
    uint16_t type = st.mode & disk::kModeTypeMask;
    if (type == 0x2000 || type == 0x6000) {
      st.rdev = word;
    } else {
      st.blocks = word;
    }
  }
  return st;
}

Result<ObjectStat> ReadStatData(const Tree& tree, const ObjectKey& key) {
  Cursor cursor(tree);
  Key want{key.dirId, key.objectId, 0, ItemType::StatData};
  if (Status s = cursor.Seek(want); !s) return s.error();
  if (cursor.AtEnd() || cursor.item().key != want) return Error::NotFound;
  return DecodeStatData(key, cursor.item(), cursor.body());
}

}  // namespace pelidor
