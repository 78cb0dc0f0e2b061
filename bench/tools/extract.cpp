// pelidor-bench-extract IMAGE PATH: streams one file of the partition in
// IMAGE to standard output through FileExtract, the whole-process
// counterpart of the peer's "cat". Exit status 1 when the file could not be
// delivered whole.
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "pelidor.h"

namespace {

class StdoutSink final : public DataSink {
 public:
  int Accept(uint32_t, uint32_t) override { return 1; }
  void Write(const void* data, uint32_t length) override {
    const char* at = static_cast<const char*>(data);
    while (length != 0 && ok_) {
      const ssize_t put = ::write(STDOUT_FILENO, at, length);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) {
        ok_ = false;
        break;
      }
      at += put;
      length -= static_cast<uint32_t>(put);
    }
  }
  bool ok() const { return ok_; }

 private:
  bool ok_ = true;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: pelidor-bench-extract IMAGE PATH\n");
    return 2;
  }
  FileSystem* fs = FS_CreateInstance(argv[1]);
  if (fs == nullptr) {
    std::fprintf(stderr, "pelidor-bench-extract: cannot open %s\n", argv[1]);
    return 1;
  }
  StdoutSink sink;
  const int done = fs->FileExtract(argv[2], &sink);
  fs->Release();
  if (done == 0 || !sink.ok()) {
    std::fprintf(stderr, "pelidor-bench-extract: cannot extract %s\n", argv[2]);
    return 1;
  }
  return 0;
}
