// What pelidor-mount says when a normal open finds the tree damaged.
#pragma once

#include <string>

namespace pelidor::mount {

inline const std::string kSalvageHint =
    "the tree is damaged; -o salvage (or PELIDOR_SALVAGE=1) serves what a read-only scan of the partition finds";

}  // namespace pelidor::mount
