// The demo's three steps and the whole verification pass, as the programs
// run them, through the boundary interface only, in process, with counts
// instead of printed lines. The walk stops when it has delivered more
// entries than `entryBudget`: that, not a clock, is how a test sees a run
// that the library let grow without bound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "../library/pelidor.h"

namespace pelidor::test {

struct RunReport {
  // The demo: listing of "/", dump of /etc/fstab, extraction of stdio.h.
  size_t rootEntries = 0;
  bool fstabOpened = false;
  uint64_t fstabBytes = 0;
  bool extracted = false;
  std::string extractedSha;
  // The verification pass.
  size_t entries = 0;       // DirNext results, "." and ".." included
  size_t directories = 0;   // walked
  size_t files = 0;         // regular files read to their end
  size_t openFailures = 0;  // regular entries whose FileOpen failed (twice)
  size_t mismatches = 0;    // bytes read != size in the entry
  bool overBudget = false;
  // sha256 of what FileRead delivered, for the watched paths it reached.
  std::map<std::string, std::string> sha;
};

RunReport RunDemoAndVerify(FileSystem* fs, size_t entryBudget, const std::set<std::string>& watch);

}  // namespace pelidor::test
