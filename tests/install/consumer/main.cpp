// Lists the root of the first partition found and prints /etc/fstab,
// through <pelidor.h>; then asks the C++ interface the same questions.
#include <pelidor.h>

#include <cstdio>
#include <string>

#include "cxx_interface.h"

namespace {

// Found is passed as a plain function and cannot capture anything, so the name it keeps has to
// live outside main.
std::string first;

void Found(const char* name, uint32_t) {
  if (first.empty()) first = name;
}

}  // namespace

int main() {
  if (FS_Autodetect(Found, 0) == 0) {
    std::puts("no partition found");
    return 2;
  }
  FileSystem* fs = FS_CreateInstance(first.c_str());
  if (fs == nullptr) {
    std::printf("%s does not open\n", first.c_str());
    return 1;
  }
  // A folder or file that does not open sets this to 1, yet the run goes on, so the later parts
  // are still printed and checked.
  int status = 0;
  std::printf("*** Listing of \"/\":\n");
  const uint32_t dir = fs->DirOpen("/");
  DirEntry entry;
  if (dir == kInvalidHandle) status = 1;
  while (dir != kInvalidHandle && fs->DirNext(dir, &entry) != 0) std::printf("%s\n", entry.name);
  if (dir != kInvalidHandle) fs->DirClose(dir);

  std::printf("*** Contents of /etc/fstab:\n");
  const uint32_t file = fs->FileOpen("/etc/fstab");
  if (file == kInvalidHandle) status = 1;
  char buffer[4096];
  uint32_t count = 0;
  // Ends on a failed read or on one that delivers nothing. Only `count` bytes of the buffer are
  // valid, and they carry no terminator.
  while (file != kInvalidHandle && fs->FileRead(file, buffer, sizeof buffer, &count) != 0 && count > 0)
    std::fwrite(buffer, 1, count, stdout);
  if (file != kInvalidHandle) fs->FileClose(file);

  DirEntry fstab;
  const bool statted = fs->Stat("/etc/fstab", &fstab) != 0;
  // The entry is a local variable, so its size can still be compared once the instance is
  // released.
  fs->Release();
  if (!statted) return 1;
  const std::string problem = CheckThroughCxxInterface(first, fstab.size);
  if (!problem.empty()) {
    std::printf("C++ interface: %s\n", problem.c_str());
    return 1;
  }
  return status;
}
