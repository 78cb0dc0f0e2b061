// The demo's three steps and the whole verification pass, run in process
// with the programs' own routines (demo/, verify/), over a guard that
// stands between them and the library: it counts what the library delivers
// and ends every listing once a budget of entries is spent. That budget,
// not a clock, is how a test sees a run the library let grow without bound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "pelidor.h"

namespace pelidor::test {

struct RunReport {
  std::string output;       // what the steps printed
  bool copied = false;      // "OK, ... copied successfully"
  std::string copiedSha;    // of the local stdio.h the copy left
  size_t entries = 0;       // DirNext results over the whole run, "." and ".." included
  size_t errorLines = 0;    // "ERROR, " lines of the verification pass
  size_t mismatches = 0;    // of which size mismatches,
  size_t unreadable = 0;    // entries that cannot be read,
  size_t incomplete = 0;    // listings that ended on damage or did not open,
  size_t openFailures = 0;  // and failed openings of a file by the pass
  bool overBudget = false;
  // sha256 of what FileRead delivered, for the watched paths the pass read.
  std::map<std::string, std::string> sha;
};

// Runs in a fresh temporary folder (the copy step writes stdio.h there).
RunReport RunDemoAndVerify(FileSystem* fs, size_t entryBudget, const std::set<std::string>& watch);

}  // namespace pelidor::test
