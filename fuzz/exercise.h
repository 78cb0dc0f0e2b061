// What the fuzz targets do with an opened partition: everything a program
// can ask of it, within small budgets so that one input runs in milliseconds.
// The budgets are the harness's own; the library must stay bounded without
// them (a walk that the library lets run forever ends here as a budget, so
// a hang shows up as a timeout only where the library itself loops).
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <memory>

#include "fs/volume.h"
#include "pelidor.h"

// A broken promise of the interface is a finding like a crash.
#define PROMISE(condition)                                                                 \
  do {                                                                                     \
    if (!(condition)) {                                                                    \
      std::fprintf(stderr, "broken promise: %s (%s:%d)\n", #condition, __FILE__, __LINE__); \
      std::abort();                                                                        \
    }                                                                                      \
  } while (0)

namespace pelidor::fuzz {

struct Budget {
  size_t entries = 768;                 // DirNext results over the whole walk (each costs a stat lookup)
  size_t depth = 80;                    // directory levels (the fixtures go 61 deep)
  uint64_t bytesPerFile = 64u << 10;    // FileRead per file
  uint64_t bytesTotal = 2u << 20;       // FileRead over the whole walk
  uint64_t extractLimit = 256u << 10;   // FileExtract only files up to this size
  uint64_t salvageBytes = 16u << 20;    // salvage only places up to this size (it reads every block)
};

// Looks up, lists and reads through the inner interface (reads at offsets a
// program cannot reach by FileRead, e.g. just before a huge file's end);
// every listed name resolves to the object listed, and a listing resumed
// after an entry is the tail of the whole; every object's extended
// attributes are listed and read. Returns a digest of what it saw.
uint64_t ExerciseVolume(const Volume& volume, const Budget& budget);

// Walks the whole tree through the boundary: every directory listed, every
// path stat'ed, every regular file read with FileRead and FileExtract, every
// symlink read; odd paths and bad handles on the side. Traps when the
// library breaks a promise of the boundary header (a name without its NUL,
// a count above the capacity, an empty Write).
void ExerciseFileSystem(FileSystem* fs, const Budget& budget);

// Open `partition` with the given options and run both of the above; the
// inner walk also with the smallest node cache, which must see the same.
void ExercisePartition(SourcePtr partition, const VolumeOptions& options, const Budget& budget);

}  // namespace pelidor::fuzz
