/*
 * Builds the line from the replay report, adding block and reason only when the chain ended
 * abnormally.
 */
#include "journal_line.h"

namespace pelidor::mount {

std::optional<std::string> JournalLine(const ReplayReport& replay) {
  // An abnormal end is reported even with nothing replayed: "journal: 0 transactions replayed in
  // memory; the chain ended: damaged".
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

}  // namespace pelidor::mount
