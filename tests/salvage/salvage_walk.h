// Everything a Volume serves, walked from its root: each object once, at
// the first path it is reached by, with its bytes' digest or why they
// failed to read.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "fs/volume.h"

namespace pelidor::test {

struct WalkedObject {
  std::string path;
  ObjectStat stat;
  std::string sha256;          // regular files read whole, when asked for
  uint64_t digest = 0;         // regular files read whole: a quick digest of the bytes
  Error failure = Error::Invalid;  // Invalid: read whole (or not a file)
};

struct Walk {
  std::map<uint64_t, WalkedObject> objects;  // by packed key
  std::map<std::string, uint64_t> paths;     // every readable entry listed, to its packed key
  uint64_t unreadableEntries = 0;
  uint64_t listingsCut = 0;    // listings that ended with an error
};

uint64_t PackKey(uint32_t dirId, uint32_t objectId);
// With `sha256`, files are hashed with it too (slow on large images).
Walk WalkVolume(const Volume& volume, bool sha256 = true);

}  // namespace pelidor::test
