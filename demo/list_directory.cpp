#include <cstdio>

#include "listing.h"

namespace pelidor {

void ListDirectory(FileSystem* fs, const char* path) {
  std::printf("*** Listing of \"%s\":\n", path);
  const uint32_t handle = fs->DirOpen(path);
  if (handle == kInvalidHandle) return;
  DirEntry entry{};
  while (fs->DirNext(handle, &entry) != 0) {
    // A library that fills the whole name field leaves no terminator.
    entry.name[sizeof entry.name - 1] = '\0';
    std::printf("%s\n", entry.name);
  }
  fs->DirClose(handle);
}

}  // namespace pelidor
