#include <cstdlib>

#include "fs/volume.h"

namespace pelidor {

VolumeOptions VolumeOptions::FromEnvironment() {
  VolumeOptions options;
  const char* noReplay = std::getenv("PELIDOR_NO_REPLAY");
  if (noReplay != nullptr && noReplay[0] == '1') options.replayJournal = false;
  if (const char* kib = std::getenv("PELIDOR_CACHE_KIB"); kib != nullptr && *kib != 0) {
    char* end = nullptr;
    unsigned long long value = std::strtoull(kib, &end, 10);
    // Between 64 KiB and 1 GiB; anything unreadable keeps the default.
    if (end != nullptr && *end == 0 && value >= 64 && value <= (1ull << 20)) options.cacheBytes = static_cast<size_t>(value) << 10;
  }
  return options;
}

}  // namespace pelidor
