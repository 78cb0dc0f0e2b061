/*
 * Announces detected partitions and remembers the first name that fits.
 */
#include "partition_detection.h"

#include <cstdio>
#include <cstring>

namespace pelidor {

char FirstPartitionName[kPartitionNameSize] = {};

void OnPartitionDetected(const char* name, uint32_t /*word*/) {
  if (name == nullptr) return;
  std::printf("%s is a ReiserFS partition\n", name);
  if (FirstPartitionName[0] != '\0') return;
  // The scan stops at 512, so 511 bytes is the longest name kept, plus its NUL.
  const std::size_t length = ::strnlen(name, kPartitionNameSize);
  if (length == kPartitionNameSize) return;  // 512 bytes or more: does not fit
  std::memcpy(FirstPartitionName, name, length + 1);
}

}  // namespace pelidor
