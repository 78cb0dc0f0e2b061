// The library's two exports. No exception crosses them.
#include <cstdio>
#include <mutex>
#include <optional>
#include <set>

#include "abi/filesystem_impl.h"
#include "discovery/detect.h"
#include "fs/volume.h"
#include "pelidor.h"

namespace {

// PELIDOR_MAPFILE, read at each detection and open. A mapfile that cannot be
// used stops both (reading on would pass unread bytes off as data); no text
// crosses the boundary, so the reason goes to standard error, once.
bool EnvironmentMapfile(std::optional<pelidor::PlaceMapfile>& mapfile) {
  std::string error;
  auto found = pelidor::MapfileFromEnvironment(&error);
  if (found) {
    mapfile = std::move(*found);
    return true;
  }
  static std::mutex mutex;
  static std::set<std::string> told;
  std::lock_guard lock(mutex);
  if (told.insert(error).second) std::fprintf(stderr, "pelidor: %s\n", error.c_str());
  return false;
}

}  // namespace

extern "C" PELIDOR_API uint32_t FS_Autodetect(void (*callback)(const char* name, uint32_t word), uint32_t /*reserved*/) {
  uint32_t reported = 0;
  try {
    std::optional<pelidor::PlaceMapfile> mapfile;
    if (!EnvironmentMapfile(mapfile)) return 0;
    pelidor::DetectPartitions(
        [&](const std::string& name) {
          if (callback != nullptr) callback(name.c_str(), 0);
          ++reported;
        },
        {}, mapfile ? &*mapfile : nullptr);
  } catch (...) {
  }
  return reported;
}

extern "C" PELIDOR_API FileSystem* FS_CreateInstance(const char* name) {
  if (name == nullptr) return nullptr;
  try {
    std::optional<pelidor::PlaceMapfile> mapfile;
    if (!EnvironmentMapfile(mapfile)) return nullptr;
    auto partition = pelidor::OpenPartition(name, mapfile ? &*mapfile : nullptr);
    if (!partition) return nullptr;
    auto volume = pelidor::Volume::Open(std::move(partition->source), pelidor::VolumeOptions::FromEnvironment());
    if (!volume) return nullptr;
    return pelidor::CreateFileSystem(std::move(*volume));
  } catch (...) {
    return nullptr;
  }
}
