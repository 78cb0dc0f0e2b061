/*
 * Finds partitions by trying each place named in PELIDOR_DISKS and reporting those whose super
 * block can be read. Detection goes through the same open call that callers use later.
 */
#include "detect.h"

#include <cstdlib>

#include "superblock.h"

namespace pelidor {
namespace {

// PELIDOR_DISKS: ':'-separated places; each that holds a ReiserFS super
// block of its own is a partition.
std::vector<std::string> NamedPlaces() {
  std::vector<std::string> places;
  const char* list = std::getenv("PELIDOR_DISKS");
  if (list == nullptr) return places;
  std::string current;
  for (const char* p = list;; ++p) {
    // The terminator also ends a piece, so the last place is kept; empty pieces are skipped, and
    // "a::b" gives two places.
    if (*p == ':' || *p == 0) {
      if (!current.empty()) places.push_back(current);
      current.clear();
      if (*p == 0) break;
    } else {
      current += *p;
    }
  }
  return places;
}

}  // namespace

void DetectPartitions(const std::function<void(const std::string& name)>& report) {
  for (const std::string& place : NamedPlaces()) {
    if (OpenPartitionByName(place)) report(place);
  }
}

Result<SourcePtr> OpenPartitionByName(const std::string& name) {
  Result<SourcePtr> source = OpenFileSource(name);
  if (!source) return source.error();
  // Read only as a check; the source itself is what is returned.
  if (Result<SuperBlock> sb = ReadSuperBlock(**source); !sb) return sb.error();
  return source;
}

}  // namespace pelidor
