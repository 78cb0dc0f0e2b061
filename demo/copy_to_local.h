// The third demonstration step: one partition file copied to a local file.
#pragma once

#include "pelidor.h"

namespace pelidor {

// Extracts `sourcePath` into `localPath` (created, or cut to zero first) and
// prints the OK line only when the library delivered the whole file and every
// byte reached the local file; otherwise the ERROR line. A partial local file
// stays behind.
void CopyFileToLocal(FileSystem* fs, const char* sourcePath, const char* localPath);

}  // namespace pelidor
