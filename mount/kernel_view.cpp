/*
 * Translates the library's values into the system's own types, without keeping any state. ToStat
 * fills a zeroed struct stat from an object's stat data, using DecodeDevice for device nodes, and
 * ErrnoOf maps each library error to an errno.
 */
#include "kernel_view.h"

#include <sys/sysmacros.h>

#include <cerrno>
#include <cstdint>
#include <limits>

namespace pelidor::mount {

dev_t DecodeDevice(uint32_t stored) { return makedev(DeviceMajor(stored), DeviceMinor(stored)); }

struct stat ToStat(const ObjectStat& object, ino_t inode, uint32_t blockSize) {
  struct stat st {};
  st.st_ino = inode;
  st.st_mode = object.mode;
  st.st_nlink = object.nlink;
  st.st_uid = object.uid;
  st.st_gid = object.gid;
  // A damaged size beyond what off_t holds must not turn negative.
  constexpr uint64_t kMaxSize = std::numeric_limits<int64_t>::max();
  st.st_size = static_cast<off_t>(object.size < kMaxSize ? object.size : kMaxSize);
  st.st_blocks = object.blocks;
  st.st_blksize = blockSize;
  st.st_atim.tv_sec = object.atime;
  st.st_mtim.tv_sec = object.mtime;
  st.st_ctim.tv_sec = object.ctime;
  // Other kinds of object keep st_rdev at 0, whatever their rdev field holds.
  if (S_ISCHR(object.mode) || S_ISBLK(object.mode)) st.st_rdev = DecodeDevice(object.rdev);
  return st;
}

int ErrnoOf(Error error) {
  switch (error) {
    case Error::NotFound:
      return ENOENT;
    case Error::NotDirectory:
      return ENOTDIR;
    case Error::NotRegular:
    case Error::NotSymlink:
    case Error::Invalid:
      return EINVAL;
    case Error::NoMemory:
      return ENOMEM;
    case Error::Denied:
      return EACCES;
    case Error::Corrupt:
    // These leave the switch for the EIO at the end, which also answers a value that no case
    // names.
    case Error::OutOfRange:
    case Error::Unsupported:
    case Error::Io:
    case Error::Loop:
      break;
  }
  return EIO;
}

}  // namespace pelidor::mount
