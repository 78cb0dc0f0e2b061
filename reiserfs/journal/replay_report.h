// What the journal replay did when a partition was opened, and the one line
// the programs print about it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/cxx_api.h"

namespace pelidor {

// What the journal replay did at open. A transaction found damaged (its
// commit, its length, a logged block whose home lies in the journal's own
// area or past the block count, ...) ends the chain there: it and all after
// it are not replayed, and `endReason` and `endBlock` say why and where.
struct ReplayReport {
  uint32_t transactions = 0;  // replayed, in memory
  uint32_t blocks = 0;        // distinct blocks they laid over the disk
  bool endedNormally = true;  // the chain ended where the journal says it ends
  std::string endReason;      // empty when it ended normally or there was nothing to replay
  uint32_t endBlock = 0;      // the journal block where the chain ended (0: no chain was read)
  // Committed transactions left unreplayed: with replay off, those a replay
  // would have applied (the journal is walked only to count them); when the
  // replayed tree did not open and the disk is read as it stands, those that
  // were dropped; otherwise 0. nullopt: unknown (the journal could not be
  // walked: elsewhere, a damaged header, a failing read).
  std::optional<uint32_t> unreplayed = 0;
  // The tree with the transactions replayed did not open (a damaged logged
  // block): the partition is read as it was last written, without them.
  bool fellBack = false;
};

// The one line the programs print about the replay ("journal: 15
// transactions replayed in memory", with where and why the chain ended, or
// that the partition is read without replay); nullopt when there is
// nothing to say.
PELIDOR_CXX_API std::optional<std::string> ReplayReportLine(const ReplayReport& replay);

}  // namespace pelidor
