// The budgets of the mount's work ahead of a reader, built in one place
// from the volume's options, so that one setting (PELIDOR_READAHEAD_KIB)
// turns all three on or off together.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fs/volume.h"

namespace pelidor::mount {

// Prefill: a directory's small files stored ahead of a walk that reads them.
struct PrefillBudget {
  // Bytes of files stored ahead of the file a reader is at. 0: off, no thread.
  size_t bytes = 0;
  // At most this much of each file: the kernel's own read-ahead takes a
  // large file from there.
  uint64_t perFileBytes = 1u << 20;
  // Files of listings kept to place a first read in: a walk is in one
  // directory at a time, and this bounds the memory when a listing is
  // never read.
  size_t rememberedFiles = 1u << 16;
  // Listings in a row, none of whose files was read, after which a listing
  // is taken for a look (ls -lR) rather than part of a walk that reads.
  unsigned walkingListings = 4;
  // Reading threads followed at once, each with its own window; past it
  // the one idle longest is forgotten.
  size_t walks = 16;
  // Threads that store: one store costs more than a reader's read of what
  // it stored, and several walks at once each want theirs.
  unsigned threads = 4;
};

// ListingAhead: the directories a walk lists next, listed before it asks.
struct ListingBudget {
  bool on = false;  // false: holds nothing, no thread
  // Listings held ahead of the walk, and the entries one may have.
  size_t ahead = 4;
  size_t maxEntries = 8192;
  // Directories remembered as coming; a walk keeps the siblings of every
  // directory on its path, and past this the farthest are forgotten (each
  // listing that was not foreseen looks through them all).
  size_t remembered = 4096;
  // Reading threads followed at once; past it the one idle longest is
  // forgotten.
  size_t walks = 16;
};

// StreamAhead: a large file's next bytes stored ahead of its reader.
struct StreamBudget {
  // Bytes stored past each read that reaches the daemon. 0: off, no thread.
  size_t bytes = 0;
  // Files up to this size are left to the directory's prefill.
  uint64_t smallest = 1u << 20;
  // The size of one store; stores end on its multiples, so that threads
  // share a stretch.
  uint64_t chunk = 1u << 20;
  unsigned threads = 3;
  // Streams remembered, and stores waiting (past it the oldest go).
  size_t streams = 64;
  size_t queued = 64;
};

struct AheadOptions {
  PrefillBudget prefill;
  ListingBudget listings;
  StreamBudget stream;

  // All three from the volume's read-ahead distance (0: all off).
  static AheadOptions For(const VolumeOptions& volume);
};

}  // namespace pelidor::mount
