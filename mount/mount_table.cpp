/*
 * Reads the mount list afresh on each call and compares each mount point with the wanted path
 * after undoing its escapes.
 */
#include "mount_table.h"

#include <fstream>
#include <sstream>

namespace pelidor::mount {
namespace {

bool IsOctal(char c) { return c >= '0' && c <= '7'; }

// mountinfo writes space, tab, newline and backslash in paths as \ooo.
std::string Unescape(const std::string& field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    // An escape needs all three octal digits, or the backslash is copied as it stands. "\040"
    // gives 0 * 64 + 4 * 8 + 0 = 32, a space.
    if (field[i] == '\\' && i + 3 < field.size() && IsOctal(field[i + 1]) && IsOctal(field[i + 2]) &&
        IsOctal(field[i + 3])) {
      out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> MountedDevice(const std::string& resolvedPath) {
  std::ifstream mounts("/proc/self/mountinfo");
  std::optional<std::string> device;
  std::string line;
  while (std::getline(mounts, line)) {
    std::istringstream fields(line);
    std::string id, parent, number, root, point;
    // The loop does not stop at a match: a later line for the same path replaces it, which makes
    // the last one the answer.
    if (fields >> id >> parent >> number >> root >> point && Unescape(point) == resolvedPath) device = number;
  }
  return device;
}

}  // namespace pelidor::mount
