// The FUSE low-level operations over one Volume: lookups, attributes,
// listings, reads and link targets, and EROFS for everything that would
// change the disk.
#pragma once

#define FUSE_USE_VERSION 312
#include <fuse_lowlevel.h>

#include "mount_context.h"

namespace pelidor::mount {

// The operation table. Every entry tolerates being called from several of
// FUSE's threads at once.
const fuse_lowlevel_ops& Operations();

}  // namespace pelidor::mount
