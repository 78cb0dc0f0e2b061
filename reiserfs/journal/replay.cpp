/*
 * Turns the walked journal into a source that redirects home blocks to their logged copies, or
 * just counts its transactions. Both functions leave finding and checking the chain to
 * WalkJournal; ApplyJournal then keeps one newest copy per home block and hands that map to the
 * overlay. Only an I/O error fails the replay; other journal trouble goes into the report.
 */
#include "journal/replay.h"

#include <string>

#include "io/overlay_source.h"
#include "journal/journal_walk.h"

namespace pelidor {

Result<SourcePtr> ApplyJournal(SourcePtr partition, const SuperBlock& sb, ReplayReport* report) {
  ReplayReport local;
  ReplayReport& r = report != nullptr ? *report : local;
  r = ReplayReport{};
  if (partition == nullptr) return partition;
  Result<JournalWalk> walk = WalkJournal(*partition, sb);
  if (!walk) {
    if (walk.error() == Error::Io) return Error::Io;
    // A header that cannot be trusted, or a journal elsewhere, leaves the
    // partition as it stands: the open goes on without replay.
    r.endedNormally = false;
    r.unreplayed = std::nullopt;
    r.endReason = walk.error() == Error::Unsupported ? "journal on another device, not replayed"
                                                      : "journal header damaged, nothing replayed";
    return partition;
  }
  r.transactions = static_cast<uint32_t>(walk->transactions.size());
  r.endedNormally = walk->end == JournalEnd::EndOfChain;
  r.endBlock = walk->BlockAt(walk->endIndex);
  if (!r.endedNormally) r.endReason = JournalEndText(walk->end);
  if (walk->end == JournalEnd::BlockOutOfRange || walk->end == JournalEnd::HomeInJournal)
    r.endReason += " (block " + std::to_string(walk->endHome) + ")";
  // The report is filled by now, so a chain damaged at its first transaction still tells why.
  if (walk->transactions.empty()) return partition;
  BlockRemap remap;
  // The copies come sorted by home block, so the end is the right hint.
  for (const LoggedCopy& copy : walk->NewestCopies()) remap.emplace_hint(remap.end(), copy.home, copy.logged);
  // Two transactions that both log block 50 count it once here.
  r.blocks = static_cast<uint32_t>(remap.size());
  return MakeOverlaySource(partition, sb.blockSize, std::move(remap));
}

std::optional<uint32_t> CountUnreplayed(const ByteSource& partition, const SuperBlock& sb) {
  Result<JournalWalk> walk = WalkJournal(partition, sb);
  if (!walk) return std::nullopt;
  return static_cast<uint32_t>(walk->transactions.size());
}

}  // namespace pelidor
