// A directory's entries, copied out of the library's listing.
#pragma once

#include <string>
#include <vector>

#include "core/result.h"
#include "fs/volume.h"

namespace pelidor::tool {

struct Entry {
  std::string name;
  ObjectStat stat;
  bool unreadable = false;  // listed, but its object could not be read
  Error failure = Error::Corrupt;  // why, when unreadable
};

// The reason an unreadable entry is named with.
std::string UnreadableText(const Entry& entry);

struct Listing {
  std::vector<Entry> entries;  // in on-disk order, "." and ".." included
  Status status;               // a failure met: the listing is incomplete (all it could read is here)
};

Listing ReadEntries(const Volume& volume, const ObjectStat& dir);

}  // namespace pelidor::tool
