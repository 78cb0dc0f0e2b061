// libFuzzer entry: the input is one partition (see input_format.h).
#include "targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pelidor::fuzz::RunPartitionInput(data, size);
  return 0;
}
