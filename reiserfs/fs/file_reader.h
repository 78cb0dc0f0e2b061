// A file's bytes assembled from its direct items (tails) and indirect items
// (block pointers, 0 = hole) in key order. Data blocks are read straight
// into the caller's buffer, one read per run of contiguous blocks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/result.h"
#include "format/object.h"
#include "tree/tree.h"

namespace pelidor {

// Reads up to `length` bytes at `offset` of the object `key` whose stat data
// gives `size`; returns the count (short only at `size`). Bytes no item
// covers read as zeros; nothing at or past `size` is delivered.
Result<size_t> ReadObjectBytes(const Tree& tree, const ObjectKey& key, uint64_t size, uint64_t offset, void* buffer,
                               size_t length);

// Asks the operating system, from a worker, to start reading the blocks of
// the first `length` bytes of `key`: a reader about to read many small
// files then finds them on their way. Nothing when read-ahead is off.
void HintObjectBytes(const Tree& tree, const ObjectKey& key, uint64_t length);

}  // namespace pelidor
