// pelidor-demo: detects ReiserFS partitions, opens the first and runs the
// three demonstration steps on it. Arguments are ignored; the status is 0.
#include <cstdio>

#include "copy_to_local.h"
#include "listing.h"
#include "messages.h"
#include "partition_detection.h"
#include "pelidor.h"

int main(int /*argc*/, char** /*argv*/) {
  using namespace pelidor;
  FS_Autodetect(OnPartitionDetected, 0);
  if (FirstPartitionName[0] == '\0') return 0;
  FileSystem* fs = FS_CreateInstance(FirstPartitionName);
  if (fs == nullptr) {
    std::printf(kCannotOpenPartition, FirstPartitionName);
    return 0;
  }
  ListDirectory(fs, "/");
  DumpFstab(fs);
  CopyFileToLocal(fs, "/usr/include/stdio.h", "stdio.h");
  fs->Release();
  return 0;
}
