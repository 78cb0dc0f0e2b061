// Walks a mounted tree with ordinary system calls and compares it with a
// fixture's manifest (and, where the manifest says nothing, with the
// library's own view of the same partition).
#pragma once

#include <string>
#include <vector>

#include "fs/volume.h"
#include "manifest.h"

namespace pelidor::test {

inline constexpr uint64_t kHashLimit = 64ull << 20;

// The names readdir gives for `dir`, in order, "." and ".." included.
std::vector<std::string> ListNames(const std::string& dir);

// SHA-256 of a file read with read(2) in `chunk`-byte steps, opened with
// O_RDONLY | `flags`; "" when it cannot be read to its end.
std::string HashFile(const std::string& path, size_t chunk = 1 << 20, int flags = 0);

// True when the file at `path` holds exactly the bytes `volume` reads for
// `file` (compared in large chunks; for files too large to hash quickly).
bool SameBytesAsLibrary(const std::string& path, const Volume& volume, const ObjectStat& file);

// Every directory's entries in order; every entry's type, mode, size, link
// count, uid and gid (0 in the fixtures), every regular file's sha256 (the
// few over kHashLimit are compared with the library's bytes instead: the
// reader's own tests hash those, and hashing gigabytes here again would
// take minutes for nothing the comparison misses) and
// every link target; inode numbers unique except among hard links and equal
// in readdir and stat; times and block counts as `volume` has them. Adds a
// gtest failure per difference.
void ExpectTreeMatches(const std::string& mountPoint, const std::vector<ManifestEntry>& manifest,
                       const Volume& volume);

}  // namespace pelidor::test
