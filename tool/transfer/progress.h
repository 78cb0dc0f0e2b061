// The status line of copy and tar, and the summary they end with.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "fs/volume.h"

namespace pelidor::tool {

// What copy and tar will move: counted by a walk over the stat data before
// the first byte, so the line can show a total and the time left.
struct Totals {
  uint64_t bytes = 0;  // regular files' sizes, each hard-linked file once
  uint64_t files = 0;  // every entry but directories
};
Totals CountTree(const Volume& volume, const std::string& startPath, const ObjectStat& start);

class Progress {
 public:
  // Draws on standard error only when `enabled`.
  Progress(bool enabled, Totals totals);
  void Add(uint64_t bytes);
  void FileDone();
  // Clears the line (before a message).
  void Clear();
  // The final count, then the line cleared for the summary.
  void Finish();

 private:
  void Draw(bool force);

  bool enabled_;
  Totals totals_;
  uint64_t bytes_ = 0, files_ = 0;
  std::chrono::steady_clock::time_point start_, lastDraw_;
  bool drawn_ = false;
};

struct Report {
  uint64_t files = 0, bytes = 0;
  std::vector<std::pair<std::string, std::string>> skipped;  // path, why
  std::vector<std::pair<std::string, std::string>> failed;
  std::vector<std::pair<std::string, std::string>> renamed;  // path, the escaped name it is stored under
  bool namesDamaged = false;  // some were renamed because the disk's names are damaged: exit status 1
  bool stopped = false;  // full destination or interrupted

  // "copied 12 files (3456 bytes) ...", then each skipped, renamed and failed path.
  // With `quiet`, the failures only, and the renamed ones when the disk's damage renamed them.
  void Print(const char* verb, const std::string& where, bool quiet) const;
};

// "1.5 MiB".
std::string HumanBytes(double bytes);

}  // namespace pelidor::tool
