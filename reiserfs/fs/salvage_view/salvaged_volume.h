// A Volume served from a salvage index: the inner Volume reads the served
// tree; this one adds the virtual directory of placed objects to the root
// and answers for it.
#pragma once

#include <memory>

#include "fs/salvage_view/lost_found.h"
#include "fs/volume.h"
#include "tree/tree.h"

namespace pelidor {

// `inner` reads `tree` (which it owns), served from `index`; `lostFound`
// and `report` as salvage found them.
std::unique_ptr<Volume> MakeSalvagedVolume(std::unique_ptr<Volume> inner, const Tree& tree, NodeRef index,
                                           LostFound lostFound, SalvageReport report);

// The tree a normal open reads; null for a salvaged volume (the layers
// above that survey a tree reach it here).
const Tree* NormalTree(const Volume& volume);

// Volume::Lookup by LookupIn from `root`, for every Volume of the library.
Result<ObjectStat> ResolvePath(const Volume& volume, const ObjectStat& root, std::string_view path);

}  // namespace pelidor
