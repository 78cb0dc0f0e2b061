#include "output.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "disk/open.h"
#include "transfer/interrupt.h"
#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

namespace pelidor::tool {

int WriteAll(int fd, const void* data, size_t length) {
  const char* p = static_cast<const char*>(data);
  while (length > 0) {
    // A signal during a blocked write ends it short, not always with EINTR.
    if (Interrupted()) return EINTR;
    const auto n = write(fd, p, length);
    if (n < 0) {
      if (errno == EINTR && !Interrupted()) continue;
      return errno;
    }
    p += n;
    length -= static_cast<size_t>(n);
  }
  return 0;
}

bool Out(std::string_view text) {
  static bool failed = false;
  if (failed) return false;
  if (const int error = WriteAll(1, text.data(), text.size()); error != 0) {
    failed = true;
    if (error != EPIPE && !Interrupted()) Complain("standard output", std::strerror(error));
    return false;
  }
  return true;
}

bool IsTerminal(int fd) { return isatty(fd) != 0; }

void BinaryStdout() {
#if defined(_WIN32)
  _setmode(1, _O_BINARY);
#endif
}

}  // namespace pelidor::tool
