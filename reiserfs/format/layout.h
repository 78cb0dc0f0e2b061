// On-disk layouts of the super block and the tree: block heads, keys, item
// heads, disk children, stat data and directory entry heads. Fixed-width
// fields in disk order (all little-endian), a size check after each. They
// are never cast onto bytes: decoders read each field through a ByteView
// with PELIDOR_FIELD (core/byte_view.h), which takes the field's offset
// and width from here.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pelidor::disk {

// The super block; the 3.5 form ends after reservedForJournal, and in it
// the later bytes belong to the object-id map.
#pragma pack(push, 1)
struct SuperBlockLayout {
  uint32_t blockCount;
  uint32_t freeBlocks;
  uint32_t rootBlock;
  uint32_t journalFirstBlock;
  uint32_t journalDevice;
  uint32_t journalSize;  // not counting the journal's header block
  uint32_t journalTransMax;
  uint32_t journalMagic;
  uint32_t journalMaxBatch;
  uint32_t journalMaxCommitAge;
  uint32_t journalMaxTransAge;
  uint16_t blockSize;
  uint16_t oidMaxSize;
  uint16_t oidCurSize;
  uint16_t umountState;
  uint8_t magic[10];  // NUL-padded
  uint16_t fsState;
  uint32_t hashCode;
  uint16_t treeHeight;
  uint16_t bitmapCount;
  uint16_t version;
  uint16_t reservedForJournal;
  // 3.6 only from here.
  uint32_t inodeGeneration;
  uint32_t flags;
  uint8_t uuid[16];
  uint8_t label[16];  // NUL-padded, not always NUL-terminated
  uint16_t mountCount;
  uint16_t maxMountCount;
  uint32_t lastCheck;
  uint32_t checkInterval;
  uint8_t unused[76];
};
#pragma pack(pop)
static_assert(offsetof(SuperBlockLayout, magic) == 52);
static_assert(offsetof(SuperBlockLayout, hashCode) == 64);
static_assert(offsetof(SuperBlockLayout, inodeGeneration) == 76);
static_assert(offsetof(SuperBlockLayout, uuid) == 84);
static_assert(offsetof(SuperBlockLayout, label) == 100);
static_assert(sizeof(SuperBlockLayout) == 204);

// Every tree node starts with this.
struct BlockHead {
  uint16_t level;      // 1 = leaf, 2.. = internal; 0 = not a tree block
  uint16_t nrItems;    // leaf: item heads; internal: keys
  uint16_t freeSpace;  // informative only, never a bound
  uint16_t reserved;
  uint8_t rightKey[16];  // legacy, zero in current images
};
static_assert(sizeof(BlockHead) == 24);
inline constexpr uint32_t kBlockHeadSize = 24;
inline constexpr uint16_t kLeafLevel = 1;

// 16 bytes: dir id, object id, then offset and type in one of two encodings.
struct KeyV1 {
  uint32_t dirId;
  uint32_t objectId;
  uint32_t offset;
  uint32_t uniqueness;  // the item type, see kV1Uniqueness*
};
static_assert(sizeof(KeyV1) == 16);

struct KeyV2 {
  uint32_t dirId;
  uint32_t objectId;
  uint64_t offsetType;  // type in the top 4 bits, offset in the low 60
};
static_assert(sizeof(KeyV2) == 16);
inline constexpr uint32_t kKeySize = 16;
inline constexpr uint64_t kV2OffsetMask = (uint64_t{1} << 60) - 1;

inline constexpr uint32_t kV1UniquenessStat = 0;
inline constexpr uint32_t kV1UniquenessIndirect = 0xFFFFFFFEu;
inline constexpr uint32_t kV1UniquenessDirect = 0xFFFFFFFFu;
inline constexpr uint32_t kV1UniquenessDirectory = 500;
inline constexpr uint32_t kV1UniquenessAny = 555;

// Internal node: after the block head, n keys, then n + 1 of these.
struct DiskChild {
  uint32_t blockNumber;
  uint16_t size;  // bytes used in the child; informative only
  uint16_t reserved;
};
static_assert(sizeof(DiskChild) == 8);
inline constexpr uint32_t kDiskChildSize = 8;

// Leaf: after the block head, nrItems of these; bodies packed at the end.
struct ItemHead {
  uint8_t key[16];
  uint16_t count;     // directory items: entry count; meaningless otherwise
  uint16_t length;    // body bytes
  uint16_t location;  // body offset from the start of the block
  uint16_t version;   // kItemVersion1 / kItemVersion2: key and stat data format
};
static_assert(sizeof(ItemHead) == 24);
inline constexpr uint32_t kItemHeadSize = 24;
inline constexpr uint16_t kItemVersion1 = 0;
inline constexpr uint16_t kItemVersion2 = 1;

// Indirect item body: u32 block numbers, one per block of the file; 0 is a
// hole.
inline constexpr uint32_t kBlockPointerSize = 4;

struct StatDataV1 {
  uint16_t mode;
  uint16_t nlink;
  uint16_t uid;
  uint16_t gid;
  uint32_t size;
  uint32_t atime;
  uint32_t mtime;
  uint32_t ctime;
  uint32_t rdevOrBlocks;  // devices: major * 256 + minor; otherwise sectors
  uint32_t firstDirectByte;
};
static_assert(sizeof(StatDataV1) == 32);
inline constexpr uint32_t kStatDataV1Size = 32;

#pragma pack(push, 1)
struct StatDataV2 {
  uint16_t mode;
  uint16_t attrs;
  uint32_t nlink;
  uint64_t size;
  uint32_t uid;
  uint32_t gid;
  uint32_t atime;
  uint32_t mtime;
  uint32_t ctime;
  uint32_t blocks;
  uint32_t rdevOrGeneration;
};
#pragma pack(pop)
static_assert(sizeof(StatDataV2) == 44);
static_assert(offsetof(StatDataV2, size) == 8);
static_assert(offsetof(StatDataV2, rdevOrGeneration) == 40);
inline constexpr uint32_t kStatDataV2Size = 44;

// Directory item body: count of these, then the names, last entry's lowest.
struct DirEntryHead {
  uint32_t offset;  // (hash & kHashMask) | generation; 1 = ".", 2 = ".."
  uint32_t dirId;   // key of the object the entry names
  uint32_t objectId;
  uint16_t location;  // name offset from the start of the item body
  uint16_t state;     // kEntryVisible
};
static_assert(sizeof(DirEntryHead) == 16);
inline constexpr uint32_t kDirEntryHeadSize = 16;
inline constexpr uint16_t kEntryVisible = 4;
inline constexpr uint32_t kDotOffset = 1;
inline constexpr uint32_t kDotDotOffset = 2;

// An attribute file (under /.reiserfs_priv/xattrs): this header, then the
// value. The checksum is an architecture-dependent sum, not checked.
#pragma pack(push, 1)
struct XattrHeader {
  uint32_t magic;
  uint32_t checksum;
};
#pragma pack(pop)
static_assert(sizeof(XattrHeader) == 8);
inline constexpr uint32_t kXattrMagic = 0x52465841;
inline constexpr uint32_t kXattrMaxValue = 65536;

// A stored POSIX ACL: the version word, then entries of two widths. The
// owner, owning group, mask and other entries carry no id.
#pragma pack(push, 1)
struct StoredAclHeader {
  uint32_t version;
};
struct StoredAclShortEntry {
  uint16_t tag;
  uint16_t permissions;
};
struct StoredAclEntry {
  uint16_t tag;
  uint16_t permissions;
  uint32_t id;
};
#pragma pack(pop)
static_assert(sizeof(StoredAclHeader) == 4);
static_assert(sizeof(StoredAclShortEntry) == 4);
static_assert(sizeof(StoredAclEntry) == 8);
inline constexpr uint32_t kStoredAclVersion = 1;


}  // namespace pelidor::disk
