// libFuzzer entry: the input is a whole disk (see input_format.h).
#include "targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pelidor::fuzz::RunDiskInput(data, size);
  return 0;
}
