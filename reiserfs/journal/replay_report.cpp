/*
 * Words the report as one line; a fallback comes first because the replayed transactions were then
 * dropped.
 */
#include "journal/replay_report.h"

namespace pelidor {

std::optional<std::string> ReplayReportLine(const ReplayReport& replay) {
  if (replay.fellBack) return "journal: " + replay.endReason;
  // Zero transactions with a damaged end still get a line.
  if (replay.transactions == 0 && replay.endedNormally) return std::nullopt;
  std::string line = "journal: " + std::to_string(replay.transactions) +
                     (replay.transactions == 1 ? " transaction" : " transactions") + " replayed in memory";
  if (!replay.endedNormally) {
    line += "; the chain ended";
    // Left out when the walk failed before reaching a chain.
    if (replay.endBlock != 0) line += " at block " + std::to_string(replay.endBlock);
    line += ": " + (replay.endReason.empty() ? std::string("damaged") : replay.endReason);
  }
  return line;
}

}  // namespace pelidor
