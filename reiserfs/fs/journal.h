// Journal replay in memory: committed transactions that never reached their
// home blocks are laid over the partition, so reads see what the kernel
// would see after mounting. Nothing is ever written.
#pragma once

#include "byte_source.h"
#include "superblock.h"

namespace pelidor {

// Returns a source that reads `partition` through the overlay built from
// the journal described by `sb`, or `partition` itself when there is nothing
// to replay (clean journal, external journal, damaged header). Never fails:
// a damaged journal is replayed up to its last sound transaction.
SourcePtr ApplyJournal(SourcePtr partition, const SuperBlock& sb);

}  // namespace pelidor
