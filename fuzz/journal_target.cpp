// libFuzzer entry: the input is one partition, of which only the journal
// replay is exercised (see input_format.h).
#include "targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pelidor::fuzz::RunJournalInput(data, size);
  return 0;
}
