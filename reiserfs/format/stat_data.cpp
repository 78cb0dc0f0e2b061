/*
 * Turns the body of a stat-data item into one ObjectStat, whichever format it was stored in.
 * Length and version word together choose the layout, the mode read from it decides what the word
 * shared with the device number means, and a mode of no known type rejects the whole result.
 */
#include "format/stat_data.h"

#include "format/layout.h"

namespace pelidor {
namespace {

// The seven types a Unix mode word can name; anything else is damage.
bool KnownType(uint16_t mode) {
  switch (ModeType(mode)) {
    case kModeFifo: case kModeCharDevice: case kModeDirectory: case kModeBlockDevice:
    case kModeRegular: case kModeSymlink: case kModeSocket:
      return true;
    default:
      return false;
  }
}

}  // namespace

Result<ObjectStat> DecodeStatData(const ObjectKey& key, const ItemHead& item, ByteView b) {
  bool v2;
  // Each test rules out only the opposite version: 44 bytes with version 7 decode as 3.6, with
  // version 0 they are corrupt.
  if (b.size() == disk::kStatDataV2Size && item.version != disk::kItemVersion1) {
    v2 = true;
  } else if (b.size() == disk::kStatDataV1Size && item.version != disk::kItemVersion2) {
    v2 = false;
  } else {
    return Error::Corrupt;
  }
  ObjectStat st;
  st.key = key;
  st.v2 = v2;
  if (v2) {
    using L = disk::StatDataV2;
    st.mode = PELIDOR_FIELD(b, L, mode);
    st.nlink = PELIDOR_FIELD(b, L, nlink);
    st.size = PELIDOR_FIELD(b, L, size);
    st.uid = PELIDOR_FIELD(b, L, uid);
    st.gid = PELIDOR_FIELD(b, L, gid);
    st.atime = PELIDOR_FIELD(b, L, atime);
    st.mtime = PELIDOR_FIELD(b, L, mtime);
    st.ctime = PELIDOR_FIELD(b, L, ctime);
    st.blocks = PELIDOR_FIELD(b, L, blocks);
    // IsDevice reads st.mode, so the mode must be decoded before this.
    if (st.IsDevice()) {
      st.rdev = PELIDOR_FIELD(b, L, rdevOrGeneration);
    } else {
      st.generation = PELIDOR_FIELD(b, L, rdevOrGeneration);
    }
  } else {
    using L = disk::StatDataV1;
    st.mode = PELIDOR_FIELD(b, L, mode);
    st.nlink = PELIDOR_FIELD(b, L, nlink);
    st.uid = PELIDOR_FIELD(b, L, uid);
    st.gid = PELIDOR_FIELD(b, L, gid);
    st.size = PELIDOR_FIELD(b, L, size);
    st.atime = PELIDOR_FIELD(b, L, atime);
    st.mtime = PELIDOR_FIELD(b, L, mtime);
    st.ctime = PELIDOR_FIELD(b, L, ctime);
    // One word serves both uses here, so a device's blocks stay 0.
    if (st.IsDevice()) {
      st.rdev = PELIDOR_FIELD(b, L, rdevOrBlocks);
    } else {
      st.blocks = PELIDOR_FIELD(b, L, rdevOrBlocks);
    }
  }
  if (!KnownType(st.mode)) return Error::Corrupt;
  return st;
}

}  // namespace pelidor
