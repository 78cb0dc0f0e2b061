#include "file_sink.h"

namespace pelidor {

FileSink::FileSink(const char* localPath) : stream_(std::fopen(localPath, "wb")) {}

int FileSink::Accept(uint32_t /*sizeLow*/, uint32_t /*sizeHigh*/) { return 1; }

void FileSink::Write(const void* data, uint32_t length) {
  if (stream_ == nullptr || length == 0) return;
  if (std::fwrite(data, 1, length, stream_) != length) writeFailed_ = true;
}

FileSink::~FileSink() {
  if (stream_ != nullptr) std::fclose(stream_);
}

bool FileSink::Finish() {
  if (stream_ == nullptr || writeFailed_) return false;
  return std::fflush(stream_) == 0 && std::ferror(stream_) == 0;
}

}  // namespace pelidor
