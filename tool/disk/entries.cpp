/*
 * Copies a directory's listing into values that outlive the callback, and words why an entry did
 * not read.
 */
#include "disk/entries.h"

#include "disk/library_reports.h"
#include "messages.h"

namespace pelidor::tool {

Listing ReadEntries(const Volume& volume, const ObjectStat& dir) {
  Listing listing;
  listing.status = volume.ListDirectory(dir, 0, [&](const ListedEntry& e) {
    listing.entries.push_back({std::string(e.name), e.stat, Unreadable(e), e.failure});
    // Going on past an unreadable entry keeps the ones after it.
    return true;
  });
  return listing;
}

std::string UnreadableText(const Entry& entry) {
  if (entry.failure == Error::NotFound) return kNoStatData;
  if (entry.failure == Error::Corrupt) return kUnreadableStat;
  return DiskErrorText(entry.failure);
}

}  // namespace pelidor::tool
