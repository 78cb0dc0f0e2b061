// Journal replay in memory: committed transactions that never reached their
// home blocks are laid over the partition, so reads see what the kernel
// would see after mounting. Nothing is ever written.
#pragma once

#include "format/superblock.h"
#include "io/byte_source.h"

namespace pelidor {

// Returns a source that reads `partition` through the overlay built from
// the journal described by `sb`, or `partition` itself when there is nothing
// to replay (clean journal, external journal) and also when the journal's
// header is damaged or cannot be read: the caller is not told which. A
// damaged transaction ends the replay before it.
SourcePtr ApplyJournal(SourcePtr partition, const SuperBlock& sb);

}  // namespace pelidor
