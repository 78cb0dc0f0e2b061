#include "journal.h"

#include "journal_walk.h"
#include "overlay_source.h"

namespace pelidor {

SourcePtr ApplyJournal(SourcePtr partition, const SuperBlock& sb) {
  if (partition == nullptr) return partition;
  Result<JournalWalk> walk = WalkJournal(*partition, sb);
  // A header that cannot be trusted, or a journal elsewhere, leaves the
  // partition as it stands: the open goes on without replay.
  if (!walk || walk->transactions.empty()) return partition;
  return MakeOverlaySource(partition, sb.blockSize, walk->Remap());
}

}  // namespace pelidor
