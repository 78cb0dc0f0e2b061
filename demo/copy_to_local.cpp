#include "copy_to_local.h"

#include <cstdio>

#include "file_sink.h"
#include "messages.h"

namespace pelidor {

void CopyFileToLocal(FileSystem* fs, const char* sourcePath, const char* localPath) {
  FileSink sink(localPath);
  const bool extracted = fs->FileExtract(sourcePath, &sink) != 0;
  // Flush before deciding: a full disk often shows only here.
  const bool stored = sink.Finish();
  if (extracted && stored) {
    std::printf("OK, %s copied successfully to %s\n", sourcePath, localPath);
  } else {
    std::printf(kCannotCopy, sourcePath, localPath);
  }
  std::fflush(stdout);  // the result is seen at once, whatever follows
}  // the sink closes the local file last

}  // namespace pelidor
