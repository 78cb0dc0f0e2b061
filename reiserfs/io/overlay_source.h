// A source that reads some blocks of another source from elsewhere in it:
// the journal replay's view of a partition. Every read goes through it;
// a range that touches no remapped block is passed to the base as one read,
// so large file reads keep their few large preads.
#pragma once

#include <cstdint>
#include <map>

#include "io/byte_source.h"

namespace pelidor {

// Home block -> block of the same source that holds its newest content.
using BlockRemap = std::map<uint64_t, uint64_t>;

// Reads `base`, except that block h (of `blockSize` bytes) reads as block
// remap[h]. Same size as `base`; the remapped blocks are read on demand.
SourcePtr MakeOverlaySource(SourcePtr base, uint32_t blockSize, BlockRemap remap);

}  // namespace pelidor
