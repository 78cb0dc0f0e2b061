// The decoded objects the file system serves: an object's short key and its
// stat data, whichever of the two formats it was stored in.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace pelidor {

// Type bits of the mode word, as every Unix has them.
inline constexpr uint16_t kModeTypeMask = 0xF000;
inline constexpr uint16_t kModeFifo = 0x1000;
inline constexpr uint16_t kModeCharDevice = 0x2000;
inline constexpr uint16_t kModeDirectory = 0x4000;
inline constexpr uint16_t kModeBlockDevice = 0x6000;
inline constexpr uint16_t kModeRegular = 0x8000;
inline constexpr uint16_t kModeSymlink = 0xA000;
inline constexpr uint16_t kModeSocket = 0xC000;

// The type bits of a mode word and the directory test, for ObjectStat and
// for what knows an object by its mode alone.
constexpr uint16_t ModeType(uint16_t mode) { return mode & kModeTypeMask; }
constexpr bool IsDirectoryMode(uint16_t mode) { return ModeType(mode) == kModeDirectory; }

// The short key that names an object: unique per object, equal for hard links.
// Ordered as the tree orders objects: by dir id, then object id.
struct ObjectKey {
  uint32_t dirId = 0;
  uint32_t objectId = 0;

  // Both halves in one word (dir id high), ordered as the keys are.
  constexpr uint64_t Packed() const { return uint64_t{dirId} << 32 | objectId; }
  static constexpr ObjectKey FromPacked(uint64_t packed) {
    return {static_cast<uint32_t>(packed >> 32), static_cast<uint32_t>(packed)};
  }

  friend constexpr auto operator<=>(const ObjectKey&, const ObjectKey&) = default;
  friend constexpr bool operator==(const ObjectKey&, const ObjectKey&) = default;
};

inline constexpr ObjectKey kRootKey{1, 2};

// The numbers of a device from its stat data's rdev. Small numbers are
// major * 256 + minor; larger ones carry the minor's high bits above the
// major (Linux's 32-bit encoding), which reads the same for small numbers.
constexpr uint32_t DeviceMajor(uint32_t rdev) { return (rdev >> 8) & 0xFFFu; }
constexpr uint32_t DeviceMinor(uint32_t rdev) { return (rdev & 0xFFu) | ((rdev >> 12) & 0xFFF00u); }

// Decoded stat data of either format.
struct ObjectStat {
  ObjectKey key;
  uint16_t mode = 0;
  uint32_t nlink = 0;
  uint64_t size = 0;
  uint32_t uid = 0;
  uint32_t gid = 0;
  uint32_t atime = 0;
  uint32_t mtime = 0;
  uint32_t ctime = 0;
  uint32_t blocks = 0;  // 512-byte sectors
  uint32_t rdev = 0;    // devices only: DeviceMajor, DeviceMinor
  uint32_t generation = 0;  // 3.6 stat data of all but devices: the inode generation
  bool v2 = false;      // 3.6 stat data

  uint16_t Type() const { return ModeType(mode); }
  bool IsDirectory() const { return IsDirectoryMode(mode); }
  bool IsRegular() const { return Type() == kModeRegular; }
  bool IsSymlink() const { return Type() == kModeSymlink; }
  bool IsDevice() const { return Type() == kModeCharDevice || Type() == kModeBlockDevice; }
};

}  // namespace pelidor

namespace std {
template <>
struct hash<pelidor::ObjectKey> {
  size_t operator()(const pelidor::ObjectKey& key) const noexcept { return hash<uint64_t>{}(key.Packed()); }
};
}  // namespace std
