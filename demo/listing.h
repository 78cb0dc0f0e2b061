// The first two demonstration steps: a directory listing and the bytes of
// "/etc/fstab", both on standard output.
#pragma once

#include <cstdint>

#include "pelidor.h"

namespace pelidor {

// The dump reads through one buffer of this size, one byte less per request.
inline constexpr uint32_t kFstabBufferSize = 10240;

// Prints a heading and one line per entry of `path`, in the library's order.
// A directory that cannot be opened leaves the heading alone.
void ListDirectory(FileSystem* fs, const char* path);

// Prints a heading and the raw bytes of "/etc/fstab". When the file cannot be
// opened its error text ends without a line break.
void DumpFstab(FileSystem* fs);

}  // namespace pelidor
