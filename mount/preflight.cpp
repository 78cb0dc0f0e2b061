/*
 * Checks the mount point and the FUSE device without changing either, and answers with a finished
 * message, or nullopt when nothing stands in the way.
 */
#include "preflight.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "messages.h"
#include "mount_table.h"

namespace pelidor::mount {

std::optional<std::string> MountPointProblem(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    // Kept at once, because building a message may overwrite errno.
    const int error = errno;
    if (error == ENOENT) return NoSuchDirectory(path);
    if (error == ENOTCONN) return StaleMount(path);
    return path + ": " + std::strerror(error);
  }
  if (!S_ISDIR(st.st_mode)) return NotADirectory(path);
  char resolved[PATH_MAX];
  // MountedDevice needs an absolute path with its symlinks resolved.
  if (realpath(path.c_str(), resolved) != nullptr && MountedDevice(resolved)) {
    return AlreadyMounted(path);
  }
  return std::nullopt;
}

std::optional<std::string> FuseDeviceProblem() {
  struct stat st {};
  // Anything but a character device at that path counts as missing too.
  if (stat("/dev/fuse", &st) != 0 || !S_ISCHR(st.st_mode)) {
    return std::string(kNoFuseDevice);
  }
  return std::nullopt;
}

}  // namespace pelidor::mount
