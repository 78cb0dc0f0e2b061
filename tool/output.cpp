/*
 * Writes bytes to file descriptors until they are all out or an error or interrupt ends it, and
 * answers questions about the terminal. Out builds on WriteAll and remembers its first failure, so
 * later calls return false without writing or complaining again.
 */
#include "output.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "messages.h"
#include "transfer/interrupt.h"
#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <sys/ioctl.h>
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
    // A reader that closed the pipe, as `head` does, and an interrupt both end output without a
    // message.
    if (error != EPIPE && !Interrupted()) Complain(kStandardOutput, std::strerror(error));
    return false;
  }
  return true;
}

bool IsTerminal(int fd) { return isatty(fd) != 0; }

size_t TerminalColumns(int fd) {
#if defined(_WIN32)
  CONSOLE_SCREEN_BUFFER_INFO info;
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (handle != INVALID_HANDLE_VALUE && GetConsoleScreenBufferInfo(handle, &info))
    return static_cast<size_t>(info.srWindow.Right - info.srWindow.Left + 1);
#else
  winsize window{};
  // A terminal may report zero columns when its size is unknown; COLUMNS is then asked instead.
  if (ioctl(fd, TIOCGWINSZ, &window) == 0 && window.ws_col != 0) return window.ws_col;
#endif
  if (const char* columns = std::getenv("COLUMNS")) {
    char* end = nullptr;
    const unsigned long value = std::strtoul(columns, &end, 10);
    // The whole value must be a number from 1 to 99999: "80" gives 80, while "80x" and "0" fall
    // through to 0.
    if (end != columns && *end == '\0' && value > 0 && value < 100000) return value;
  }
  return 0;
}

void BinaryStdout() {
#if defined(_WIN32)
  _setmode(1, _O_BINARY);
#endif
}

}  // namespace pelidor::tool
