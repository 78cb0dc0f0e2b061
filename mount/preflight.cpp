/*
 * Both checks only query the system and return the first problem found as text; they share no
 * state, so either may run first.
 */
#include "preflight.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "mount_table.h"

namespace pelidor::mount {

std::optional<std::string> MountPointProblem(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    // Saved at once, since building a message may change errno.
    const int error = errno;
    if (error == ENOENT) return path + ": no such directory";
    if (error == ENOTCONN) return path + ": busy: a mount whose program has ended (fusermount3 -u " + path + " clears it)";
    return path + ": " + std::strerror(error);
  }
  if (!S_ISDIR(st.st_mode)) return path + ": not a directory";
  char resolved[PATH_MAX];
  // Resolved first, so a symlink to a mount point is busy too; if realpath fails, this check is
  // skipped.
  if (realpath(path.c_str(), resolved) != nullptr && MountedDevice(resolved)) {
    return path + ": busy: something is already mounted there";
  }
  return std::nullopt;
}

std::optional<std::string> FuseDeviceProblem() {
  struct stat st {};
  // A regular file at this path counts as missing too.
  if (stat("/dev/fuse", &st) != 0 || !S_ISCHR(st.st_mode)) {
    return "/dev/fuse is missing: this system offers no FUSE (modprobe fuse; in a container, pass the device in)";
  }
  return std::nullopt;
}

}  // namespace pelidor::mount
