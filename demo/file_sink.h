// The DataSink that stores what FileExtract delivers in a local file.
#pragma once

#include <cstdint>
#include <cstdio>

#include "pelidor.h"

namespace pelidor {

class FileSink : public DataSink {
 public:
  // Creates `localPath` or cuts it to zero length ("wb"). A failure is not
  // reported here; Finish() tells it.
  explicit FileSink(const char* localPath);
  FileSink(const FileSink&) = delete;
  FileSink& operator=(const FileSink&) = delete;

  // Answers 0 when the announced size exceeds the free space of the local
  // file system (a damaged size can be enormous: copying it would fill the
  // disk), 1 otherwise, also when the local file could not be opened or
  // its free space cannot be told: that outcome is judged after the copy.
  int Accept(uint32_t sizeLow, uint32_t sizeHigh) override;
  // Writes the block as one; a short write is remembered, not reported, and
  // nothing more is written after it. Dropped when the local file is not
  // open.
  void Write(const void* data, uint32_t length) override;
  // Closes the local file; an error of this last close goes unreported.
  virtual ~FileSink();

  // Flushes the local file and tells whether every byte handed to Write is
  // now with the system: false when the file never opened, a write was short
  // or the flush failed. The file stays open until destruction.
  bool Finish();

 private:
  std::FILE* stream_;
  const char* path_;
  bool writeFailed_ = false;
};

}  // namespace pelidor
