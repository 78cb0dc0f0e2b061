// The whole-tree verification pass: walks every directory of the partition
// named in FirstPartitionName, reads every regular file of at most 200 MiB to
// its end and checks the count against the size its directory gives.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pelidor.h"

namespace pelidor {

inline constexpr uint32_t kVerifyBufferSize = 62914560;   // 60 MiB: every read's request
inline constexpr uint64_t kLargestVerifiedFile = 209715200;  // 200 MiB: larger files are skipped
// A file that will not open is tried this often in all before the walk moves on.
inline constexpr int kFileOpenAttempts = 3;
// Directories below the root that the walk enters at most: far beyond a real
// tree, and shallow enough for the stack even when a damaged image presents a
// directory that contains itself.
inline constexpr unsigned kMaxWalkDepth = 1024;

// The block every FileRead of the pass reads into; null outside a pass.
extern unsigned char* VerifyBuffer;
// Takes VerifyBuffer's memory (std::malloc unless a test makes it fail); what
// it returns is given back with std::free.
extern void* (*VerifyBufferAllocator)(std::size_t size);

// Allocates VerifyBuffer, opens FirstPartitionName, walks it from the root
// and releases everything again. Prints the trace and the error lines.
void VerifyWholeTree();

// Visits the directory `path` ("" for the root) and, depth first, all below
// it. `depth` counts the levels below the root. What it could not check is
// counted as an error line, without a pause: an entry of unknown type (its
// object cannot be read), and a directory that would not open or whose
// listing ended on damage.
void WalkTreeRecursive(FileSystem* fs, const char* path, unsigned depth = 0);

// Reads the file at `path` to its end (unless it is too large) and compares
// the count with entry.size; pauses for a character after each failed
// opening and after a mismatch. Reads into VerifyBuffer, so only during a
// pass.
void ReadAndVerifyFile(FileSystem* fs, const char* path, const DirEntry& entry);

// How many "ERROR, " lines the pass has printed since VerifyWholeTree began.
uint64_t VerifyErrorLines();

}  // namespace pelidor
