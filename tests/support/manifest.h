// The fixtures' manifests: one line per entry, in the kernel's depth-first
// readdir order (see tests/fixtures and the fixture README).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pelidor::test {

struct ManifestEntry {
  std::string path;    // "/", "/etc", "/etc/.", "/etc/fstab"
  char type = 0;       // d f l c b p s
  uint32_t mode = 0;   // st_mode, type bits included
  uint64_t size = 0;
  uint32_t nlink = 0;
  std::string sha256;  // "-" unless regular
  std::string target;  // "-" unless symlink

  // "/etc/fstab" -> "/etc"; "/x" -> "/"; "/" -> "".
  std::string Parent() const;
  // The last component ("fstab", ".", "..").
  std::string Name() const;
};

// Reads a manifest; throws std::runtime_error when it cannot be read or parsed.
std::vector<ManifestEntry> ReadManifest(const std::string& path);

// The entries listed inside directory `dir` (its raw listing, "." and ".."
// included, in order).
std::vector<const ManifestEntry*> ChildrenOf(const std::vector<ManifestEntry>& manifest, const std::string& dir);

}  // namespace pelidor::test
