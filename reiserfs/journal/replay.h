// Journal replay in memory: committed transactions that never reached their
// home blocks are laid over the partition, so reads see what the kernel
// would see after mounting. Nothing is ever written.
#pragma once

#include <cstdint>
#include <optional>

#include "core/result.h"
#include "format/superblock.h"
#include "io/byte_source.h"
#include "journal/replay_report.h"

namespace pelidor {

// Returns a source that reads `partition` through the overlay built from
// the journal described by `sb`, or `partition` itself when there is nothing
// to replay (clean journal, external journal) or the journal's header is
// damaged; `report` says which. A damaged transaction ends the replay
// before it. Io when a journal block cannot be read: the older view must
// not be passed off as the current one.
Result<SourcePtr> ApplyJournal(SourcePtr partition, const SuperBlock& sb, ReplayReport* report = nullptr);

// With replay off: how many committed transactions the journal holds that a
// replay would apply (the chain up to its end or its damage). nullopt when
// that cannot be told: no journal on this partition, a damaged header, a
// failing read. Never an error: the open goes on without it.
std::optional<uint32_t> CountUnreplayed(const ByteSource& partition, const SuperBlock& sb);

}  // namespace pelidor
