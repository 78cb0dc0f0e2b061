/*
 * Probes descriptor 0 and, only when it is closed, puts the null device there and resets the
 * stream's error state.
 */
#include "stdin_guard.h"

#include <cstdio>

#if defined(_WIN32)
#include <io.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace pelidor {

void EnsureStandardInputOpen() {
#if defined(_WIN32)
  if (_get_osfhandle(0) == -1) std::freopen("NUL", "r", stdin);
#else
  // Only EBADF means closed; any other outcome leaves the descriptor alone.
  if (::fcntl(0, F_GETFD) != -1 || errno != EBADF) return;
  const int fd = ::open("/dev/null", O_RDONLY);  // the lowest free descriptor: 0
  if (fd > 0) {
    ::dup2(fd, 0);
    ::close(fd);
  }
  std::clearerr(stdin);
#endif
}

}  // namespace pelidor
