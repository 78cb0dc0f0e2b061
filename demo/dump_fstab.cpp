#include <cstdio>

#include "listing.h"
#include "messages.h"

namespace pelidor {

void DumpFstab(FileSystem* fs) {
  static constexpr const char* kPath = "/etc/fstab";
  std::printf("*** Contents of /etc/fstab:\n");
  const uint32_t handle = fs->FileOpen(kPath);
  if (handle == kInvalidHandle) {
    std::printf(kCannotOpenFile, kPath);
    return;
  }
  char buffer[kFstabBufferSize];
  for (;;) {
    uint32_t count = 0;
    fs->FileRead(handle, buffer, kFstabBufferSize - 1, &count);
    if (count == 0) break;
    // Never trust a count beyond what was asked for.
    if (count > kFstabBufferSize - 1) count = kFstabBufferSize - 1;
    // Standard output that fails (a full disk, a closed pipe) ends the dump.
    if (std::fwrite(buffer, 1, count, stdout) != count) break;
  }
  fs->FileClose(handle);
}

}  // namespace pelidor
