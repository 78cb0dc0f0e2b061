// What a salvage open found: how the leaves it serves were chosen, and what
// it could not place. All zero (active false) on a normal open.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/cxx_api.h"

namespace pelidor {

// The folder of the root that a salvage open places orphans in; "-2" and
// on are appended while the root holds that name.
inline constexpr std::string_view kLostFoundName = "lost+found-salvaged";

struct SalvageReport {
  bool active = false;

  // The super block's impossible fields and what was read instead (empty
  // when it is sound).
  std::string superBlockNote;

  // The scan.
  uint64_t blocksScanned = 0;      // blocks read and examined
  uint64_t blocksUnreadable = 0;   // blocks the source failed to deliver
  uint64_t journalBlocksSkipped = 0;  // the journal area, never scanned
  bool bitmapsTrusted = false;     // the scan was narrowed to used blocks
  std::string bitmapNote;          // why the bitmaps were not trusted (empty when they were)

  // The tree as it survives from its root.
  uint64_t leavesReached = 0;
  uint64_t internalReached = 0;
  uint64_t childrenDamaged = 0;    // child pointers whose node is unreadable or unsound

  // Sound leaves found by the scan that the surviving tree does not reach.
  uint64_t candidates = 0;
  uint64_t candidatesInFreeBlocks = 0;
  uint64_t rejectedAsFileData = 0;   // an accepted indirect item points at them
  uint64_t rejectedUnresolved = 0;   // pointed at as file data by candidates themselves unresolved
  uint64_t rejectedByTies = 0;       // another leaf holds their keys

  // How ties were decided (each counted once, by the rule that decided).
  uint64_t tiesByTree = 0;    // the surviving tree reaches the winner
  uint64_t tiesByUsed = 0;    // the winner lies in a used block
  uint64_t tiesByCtime = 0;   // the winner's object has the later ctime
  uint64_t tiesByBlock = 0;   // the lower block number

  // The index.
  uint64_t leavesIndexed = 0;
  uint64_t lostSpans = 0;     // key spans no sound leaf is known to hold: reads there fail
  uint64_t indexBytes = 0;    // memory the index holds
  bool incomplete = false;    // the index reached its cap; keys past it fail to read

  // The virtual directory in the root.
  std::string lostFoundName;  // empty when nothing was placed
  uint64_t objectsPlaced = 0; // objects listed in it
  bool lostFoundRenamed = false;  // the root already held the plain name
};

// The report as a few lines of text ("salvage: ..."), for the programs to
// print; none when salvage was not active.
PELIDOR_CXX_API std::vector<std::string> SalvageReportLines(const SalvageReport& report);

}  // namespace pelidor
