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
};

struct Listing {
  std::vector<Entry> entries;  // in on-disk order, "." and ".." included
  Status status;               // a failure: the entries are those before it
};

Listing ReadEntries(const Volume& volume, const ObjectStat& dir);

}  // namespace pelidor::tool
