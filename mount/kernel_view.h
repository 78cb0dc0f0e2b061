// What the kernel is told in its own terms: an object's stat data as a
// struct stat, a failure as an errno.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>

#include "core/result.h"
#include "fs/volume.h"

namespace pelidor::mount {

// The device number in a device's stat data (DeviceMajor, DeviceMinor) as
// this system's dev_t.
dev_t DecodeDevice(uint32_t stored);

// `inode` as st_ino, and mode, link count, uid, gid, size, times, blocks
// and (for devices) the device number, from the stat data; st_blksize is
// the file system's block.
struct stat ToStat(const ObjectStat& object, ino_t inode, uint32_t blockSize);

// The errno a failed operation reports. Everything that means "the disk is
// damaged or unreadable" is EIO, as a kernel file system reports it.
int ErrnoOf(Error error);

}  // namespace pelidor::mount
