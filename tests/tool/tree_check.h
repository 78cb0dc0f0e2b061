// Compares a tree on the local disk (a copy, or an extracted archive) with
// a fixture's manifest and with the library's view of the same partition.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "fs/volume.h"
#include "manifest.h"

namespace pelidor::test {

struct TreeCheck {
  bool sockets = true;   // false: the manifest's sockets are not expected (tar)
  bool owners = false;   // compare uid and gid (a copy made as root)
  bool devices = true;   // false: the manifest's devices are not expected (a copy made without root)
};

// What a damaged copy of the partition changed against the manifest.
struct Damage {
  // Manifest path -> the path it is stored under (what lies below moves too).
  std::map<std::string, std::string> renamed;
  std::set<std::string> lost;  // manifest paths (and what lies below) not expected
};

// Order-free: every manifest entry ("." and ".." lines aside) is there with
// its type, mode, size (not for directories), link count, sha256 (files
// over 64 MiB compared with the library's bytes instead, and files with
// holes must have holes), symlink target and mtime (the library's); names
// sharing an object share one inode; `dir` itself has the root's mode and
// nothing else is in it. A gtest failure per difference.
void ExpectTreeEquals(const std::string& dir, const std::vector<ManifestEntry>& manifest, const Volume& volume,
                      const TreeCheck& check, const Damage& damage = {});

// The volume of a partition name (a fixture image or image#N).
std::unique_ptr<Volume> OpenFixtureVolume(const std::string& name);

}  // namespace pelidor::test
