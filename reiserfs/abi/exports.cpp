// The library's two exports. No exception crosses them.
#include "abi/filesystem_impl.h"
#include "discovery/detect.h"
#include "fs/volume.h"
#include "pelidor.h"

// Counts a partition after its callback returns, so a null callback still yields the total, and an
// exception part way leaves the count of those already reported.
extern "C" PELIDOR_API uint32_t FS_Autodetect(void (*callback)(const char* name, uint32_t word), uint32_t /*reserved*/) {
  uint32_t reported = 0;
  try {
    pelidor::DetectPartitions([&](const std::string& name) {
      if (callback != nullptr) callback(name.c_str(), 0);
      ++reported;
    });
  } catch (...) {
  }
  return reported;
}

extern "C" PELIDOR_API FileSystem* FS_CreateInstance(const char* name) {
  if (name == nullptr) return nullptr;
  try {
    // A failure at any step gives null. Ownership passes from source to volume to the returned
    // object, which the caller ends with Release().
    auto partition = pelidor::OpenPartitionByName(name);
    if (!partition) return nullptr;
    auto volume = pelidor::Volume::Open(std::move(*partition), pelidor::VolumeOptions::FromEnvironment());
    if (!volume) return nullptr;
    return pelidor::CreateFileSystem(std::move(*volume));
  } catch (...) {
    return nullptr;
  }
}
