// A whole-tree walk through the FileSystem boundary, written as manifest
// lines, so that a partition's view can be compared with a fixture's
// manifest line by line.
#pragma once

#include <string>
#include <vector>

#include "manifest.h"
#include "pelidor.h"

namespace pelidor::test {

// "path\ttype\tmode\tsize\tnlink\tsha256\ttarget", the manifest's own form.
std::string ManifestLine(const ManifestEntry& entry);

// Every entry, depth first in directory order ("." and ".." included, not
// descended into), each regular file hashed with FileRead. A failure shows
// as a line starting with "ERROR".
std::vector<std::string> WalkTree(FileSystem& fs);

// The manifest at `path` as lines.
std::vector<std::string> ManifestLines(const std::string& path);

}  // namespace pelidor::test
