// Placeholder until the tree reader lands: no partition opens.
#include <cstdlib>

#include "filesystem_impl.h"
#include "volume.h"

namespace pelidor {

VolumeOptions VolumeOptions::FromEnvironment() {
  VolumeOptions options;
  const char* noReplay = std::getenv("PELIDOR_NO_REPLAY");
  if (noReplay != nullptr && noReplay[0] == '1') options.replayJournal = false;
  return options;
}

Result<std::unique_ptr<Volume>> Volume::Open(SourcePtr, const VolumeOptions&) { return Error::Unsupported; }

FileSystem* CreateFileSystem(std::unique_ptr<Volume>) { return nullptr; }

}  // namespace pelidor
