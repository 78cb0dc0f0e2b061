// A file's bytes assembled from its direct items (tails) and indirect items
// (block pointers, 0 = hole) in key order. Data blocks are read straight
// into the caller's buffer, one read per run of contiguous blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "core/result.h"
#include "format/object.h"
#include "fs/read_ahead.h"
#include "tree/tree.h"

namespace pelidor {

// Reads up to `length` bytes at `offset` of the object `key` whose stat data
// gives `size`; returns the count (short at `size`, and where damage follows
// the bytes delivered: items that do not continue each other, a pointer
// into the file system's own blocks). Zero pointers and what lies past the
// last item read as zeros; nothing at or past `size` is delivered. With
// `ahead` (null: none) the blocks that follow are hinted and a large read
// is shared among its workers; the result is the same.
Result<size_t> ReadObjectBytes(const Tree& tree, ReadAhead* ahead, const ObjectKey& key, uint64_t size, uint64_t offset,
                               void* buffer, size_t length);

// Visits the stretches of object `key` (of `size` bytes) that may hold data,
// in order, merged where they touch: every stretch but the block pointers
// 0 of its indirect items and what lies past its last item, which read as
// zeros. A stretch no item covers between two items is visited too: whether
// it reads is for ReadObjectBytes to tell. Walks the object's items once,
// never its bytes. Corrupt (after the stretches before it) for an item that
// is no body item or starts at 0; items past `size` are not data.
Status VisitObjectExtents(const Tree& tree, const ObjectKey& key, uint64_t size,
                          const std::function<bool(uint64_t offset, uint64_t length)>& visit);

// Asks the operating system, from a worker, to start reading the blocks of
// the first `length` bytes of `key`: a reader about to read many small
// files then finds them on their way. Nothing while `ahead` runs no thread.
// `tree` must outlive `ahead` (the walk runs on its worker).
void HintObjectBytes(ReadAhead& ahead, const Tree& tree, const ObjectKey& key, uint64_t length);

}  // namespace pelidor
