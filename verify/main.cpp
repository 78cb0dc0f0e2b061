// pelidor-verify: detects ReiserFS partitions and verifies the whole tree of
// the first one. Exit status: 0 when the pass printed no error line, 1 when
// it printed any, 2 when no partition was found.
#include "partition_detection.h"
#include "pelidor.h"
#include "stdin_guard.h"
#include "verify_pass.h"

int main(int /*argc*/, char** /*argv*/) {
  using namespace pelidor;
  EnsureStandardInputOpen();
  FS_Autodetect(OnPartitionDetected, 0);
  if (FirstPartitionName[0] == '\0') return 2;
  VerifyWholeTree();
  return VerifyErrorLines() == 0 ? 0 : 1;
}
