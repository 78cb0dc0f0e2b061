/*
 * Stores delivered blocks through stdio. A null stream or the write flag silences later writes, so
 * Finish must be asked after the last Write.
 */
#include "file_sink.h"

#include <filesystem>
#include <system_error>

namespace pelidor {

FileSink::FileSink(const char* localPath) : stream_(std::fopen(localPath, "wb")), path_(localPath) {}

int FileSink::Accept(uint32_t sizeLow, uint32_t sizeHigh) {
  if (stream_ == nullptr) return 1;
  // Widened before the shift, since shifting 32 bits by 32 is undefined; high 1, low 0 gives
  // 4294967296.
  const uint64_t size = static_cast<uint64_t>(sizeHigh) << 32 | sizeLow;
  std::error_code error;
  const std::filesystem::space_info space = std::filesystem::space(path_, error);
  if (error) return 1;
  return size > space.available ? 0 : 1;
}

void FileSink::Write(const void* data, uint32_t length) {
  if (stream_ == nullptr || writeFailed_ || length == 0) return;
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
