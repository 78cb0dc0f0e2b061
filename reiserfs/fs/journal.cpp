#include "fs/journal.h"

#include "fs/journal_walk.h"
#include "io/overlay_source.h"

namespace pelidor {

SourcePtr ApplyJournal(SourcePtr partition, const SuperBlock& sb) {
  if (partition == nullptr) return partition;
  Result<JournalWalk> walk = WalkJournal(*partition, sb);
  // A header that cannot be trusted, or a journal elsewhere, leaves the
  // partition as it stands: the open goes on without replay.
  if (!walk || walk->transactions.empty()) return partition;
  BlockRemap remap;
  for (const LoggedCopy& copy : walk->NewestCopies()) remap.emplace_hint(remap.end(), copy.home, copy.logged);
  return MakeOverlaySource(partition, sb.blockSize, std::move(remap));
}

}  // namespace pelidor
