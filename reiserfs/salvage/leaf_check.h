// Whether a block found by the scan is a sound leaf: a stricter test than
// the tree's own (which trusts its parent's pointer), since any block of the
// partition may be looked at and most are file data.
#pragma once

#include <cstdint>
#include <vector>

#include "core/byte_view.h"
#include "format/fs_areas.h"
#include "format/key.h"

namespace pelidor {

// Block head level 1, at least one item, the free-space word equal to what
// the heads and bodies leave, bodies packed after the heads without
// overlap, keys strictly increasing, every item of a known type with a
// length its type allows.
bool IsSoundLeaf(ByteView block);

// A run of blocks [first, first + count) that indirect items point at.
struct BlockRun {
  uint32_t first = 0;
  uint32_t count = 0;
};

// Appends the data blocks the indirect items of sound leaf `block` point at
// (holes and pointers that name no file data by `areas` left out), as runs.
void AppendDataRuns(ByteView block, const FsAreas& areas, std::vector<BlockRun>& runs);

// The first and last item keys of a sound leaf.
Key FirstKey(ByteView block);
Key LastKey(ByteView block);

}  // namespace pelidor
