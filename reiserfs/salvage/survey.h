// The first half of salvage: the leaves worth serving. The tree is walked
// from its root as far as it survives; then every other block (the journal
// area never, free blocks only when the bitmaps cannot be trusted) is
// examined for a sound leaf, and candidates that sound indirect items point
// at as file data are ruled out.
#pragma once

#include <cstdint>
#include <vector>

#include "format/key.h"
#include "salvage/salvage_report.h"
#include "tree/tree.h"

namespace pelidor {

enum class LeafOrigin : uint8_t { Tree, Used, Free };

struct LeafChoice {
  uint32_t block = 0;
  Key first;
  Key last;
  LeafOrigin origin = LeafOrigin::Tree;
  // Reached leaves: the delimiting keys above them, where there are any.
  bool hasLow = false;
  bool hasHigh = false;
  Key low;
  Key high;
};

struct Survey {
  std::vector<LeafChoice> leaves;  // the reached leaves, then candidates by block
  SalvageReport report;
};

// Reads `tree`'s source only; never fails (what cannot be read is counted).
Survey SurveyLeaves(const Tree& tree);

}  // namespace pelidor
