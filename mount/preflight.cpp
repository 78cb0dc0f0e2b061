#include "preflight.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace pelidor::mount {
namespace {

bool IsOctal(char c) { return c >= '0' && c <= '7'; }

// /proc/self/mountinfo writes space, tab, newline and backslash as \ooo.
std::string Unescape(const std::string& field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() && IsOctal(field[i + 1]) && IsOctal(field[i + 2]) && IsOctal(field[i + 3])) {
      out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

bool IsMountPoint(const std::string& resolved) {
  std::ifstream mounts("/proc/self/mountinfo");
  std::string line;
  while (std::getline(mounts, line)) {
    std::istringstream fields(line);
    std::string id, parent, device, root, point;
    if (fields >> id >> parent >> device >> root >> point && Unescape(point) == resolved) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> MountPointProblem(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    const int error = errno;
    if (error == ENOENT) return path + ": no such directory";
    if (error == ENOTCONN) return path + ": busy: a mount whose program has ended (fusermount3 -u " + path + " clears it)";
    return path + ": " + std::strerror(error);
  }
  if (!S_ISDIR(st.st_mode)) return path + ": not a directory";
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved) != nullptr && IsMountPoint(resolved)) {
    return path + ": busy: something is already mounted there";
  }
  return std::nullopt;
}

std::optional<std::string> FuseDeviceProblem() {
  struct stat st {};
  if (stat("/dev/fuse", &st) != 0 || !S_ISCHR(st.st_mode)) {
    return "/dev/fuse is missing: this system offers no FUSE (modprobe fuse; in a container, pass the device in)";
  }
  return std::nullopt;
}

}  // namespace pelidor::mount
