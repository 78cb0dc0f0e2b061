/*
 * Builds a VolumeOptions from its member defaults, replacing just the fields whose environment
 * setting yields a value; sizes arrive in KiB and are stored in bytes.
 */
#include "core/settings.h"
#include "fs/volume.h"

namespace pelidor {

VolumeOptions VolumeOptions::FromEnvironment() {
  VolumeOptions options;
  // Inverted, since the variable says no: true turns replay off, while an empty optional keeps the
  // default.
  if (std::optional<bool> noReplay = SwitchSetting("PELIDOR_NO_REPLAY")) options.replayJournal = !*noReplay;
  if (std::optional<bool> salvage = SwitchSetting("PELIDOR_SALVAGE")) options.salvage = *salvage;
  // Between 64 KiB and 1 GiB.
  if (std::optional<uint64_t> kib = NumberSetting("PELIDOR_CACHE_KIB", 64, uint64_t{1} << 20))
    options.cacheBytes = static_cast<size_t>(*kib) << 10;
  // 0 (off), or between 64 KiB and 1 GiB.
  if (std::optional<uint64_t> kib = NumberSetting("PELIDOR_READAHEAD_KIB", 64, uint64_t{1} << 20, true))
    options.readAheadBytes = static_cast<size_t>(*kib) << 10;
  return options;
}

}  // namespace pelidor
