/*
 * Sets both byte budgets and the listing switch from one distance, leaving every other limit at
 * its default.
 */
#include "ahead_options.h"

namespace pelidor::mount {

AheadOptions AheadOptions::For(const VolumeOptions& volume) {
  AheadOptions options;
  options.prefill.bytes = volume.readAheadBytes;
  options.listings.on = volume.readAheadBytes != 0;
  options.stream.bytes = volume.readAheadBytes;
  return options;
}

}  // namespace pelidor::mount
