// What pelidor-mount prints about salvage: the hint when a normal open
// finds the tree damaged, and the report of a salvage open.
#pragma once

#include <string>
#include <vector>

#include "fs/volume.h"

namespace pelidor::mount {

inline const std::string kSalvageHint =
    "the tree is damaged; -o salvage (or PELIDOR_SALVAGE=1) serves what a read-only scan of the partition finds";

// A few lines, none when salvage was not active.
std::vector<std::string> SalvageLines(const SalvageReport& report);

}  // namespace pelidor::mount
