/*
 * Copies each listed entry into an owned Entry, and keeps those already collected when the listing
 * ends in failure.
 */
#include "disk/entries.h"

#include "disk/library_reports.h"

namespace pelidor::tool {

Listing ReadEntries(const Volume& volume, const ObjectStat& dir) {
  Listing listing;
  listing.status = volume.ListDirectory(dir, 0, [&](const ListedEntry& e) {
    listing.entries.push_back({std::string(e.name), e.stat, Unreadable(e)});
    return true;
  });
  return listing;
}

}  // namespace pelidor::tool
