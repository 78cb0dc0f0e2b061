// What the operating system says about opening a place for reading: the
// library passes over places it cannot open, the tool names them.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace pelidor::tool {

// "permission denied" and the like when `path` exists but cannot be opened
// for reading; nullopt when it opens or does not exist as a file.
std::optional<std::string> PlaceOpenProblem(const std::string& path);

// "is a directory", or "is compressed (gzip): decompress it first" (also
// xz, bzip2, zstd), for a place that exists but can hold no partition as
// it stands; nullopt otherwise.
std::optional<std::string> NotADiskProblem(const std::string& path);

struct PlaceProblem {
  std::string place;
  std::string why;
};
// The places detection looks at that cannot be opened: those PELIDOR_DISKS
// names (NotADiskProblem included), or (unset) the machine's block devices that refuse us, such as
// disks only root may read. A drive without a medium is not a problem.
std::vector<PlaceProblem> UnopenablePlaces();

}  // namespace pelidor::tool
