/*
 * Replays the journal in memory: one walk of its transactions yields both the report and a map
 * from home blocks to their logged copies, through which the partition is then read. The same walk
 * can be made just to count transactions, without building an overlay. The report is later worded
 * as a single line, or as nothing for a journal that ended normally with no transactions.
 */
#include "fs/journal.h"

#include <string>

#include "fs/journal_walk.h"
#include "io/overlay_source.h"

namespace pelidor {

Result<SourcePtr> ApplyJournal(SourcePtr partition, const SuperBlock& sb, ReplayReport* report) {
  ReplayReport local;
  ReplayReport& r = report != nullptr ? *report : local;
  r = ReplayReport{};
  if (partition == nullptr) return partition;
  Result<JournalWalk> walk = WalkJournal(*partition, sb);
  if (!walk) {
    // Of the walk's errors, only a read fault fails the call; the report then stays as just reset.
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
  if (walk->transactions.empty()) return partition;
  BlockRemap remap;
  for (const LoggedCopy& copy : walk->NewestCopies()) remap.emplace_hint(remap.end(), copy.home, copy.logged);
  // Taken before the next line moves the map away.
  r.blocks = static_cast<uint32_t>(remap.size());
  return MakeOverlaySource(partition, sb.blockSize, std::move(remap));
}

// An empty result means the walk failed, whereas 0 means it succeeded and found no transaction.
std::optional<uint32_t> CountUnreplayed(const ByteSource& partition, const SuperBlock& sb) {
  Result<JournalWalk> walk = WalkJournal(partition, sb);
  if (!walk) return std::nullopt;
  return static_cast<uint32_t>(walk->transactions.size());
}

std::optional<std::string> ReplayReportLine(const ReplayReport& replay) {
  if (replay.fellBack) return "journal: " + replay.endReason;
  // An abnormal end is reported even with nothing replayed, as "journal: 0 transactions replayed
  // in memory; the chain ended" and the reason.
  if (replay.transactions == 0 && replay.endedNormally) return std::nullopt;
  std::string line = "journal: " + std::to_string(replay.transactions) +
                     (replay.transactions == 1 ? " transaction" : " transactions") + " replayed in memory";
  if (!replay.endedNormally) {
    line += "; the chain ended";
    if (replay.endBlock != 0) line += " at block " + std::to_string(replay.endBlock);
    line += ": " + (replay.endReason.empty() ? std::string("damaged") : replay.endReason);
  }
  return line;
}

}  // namespace pelidor
