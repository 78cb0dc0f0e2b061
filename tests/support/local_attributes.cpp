/*
 * Reads extended attributes in two steps, a size probe and then the data, and reduces each value
 * to its length and SHA-256. Failures come back as entries, not exceptions, so they show up when a
 * list is compared.
 */
#include "local_attributes.h"

#include <sys/xattr.h>

#include <algorithm>
#include <cerrno>

#include "sha256.h"

namespace pelidor::test {

std::vector<std::string> LocalAttributeNames(const std::string& path) {
  const ssize_t size = llistxattr(path.c_str(), nullptr, 0);
  if (size < 0) return {"<error " + std::to_string(errno) + ">"};
  std::string list(static_cast<size_t>(size), '\0');
  const ssize_t got = llistxattr(path.c_str(), list.data(), list.size());
  if (got != size) return {"<size changed>"};
  std::vector<std::string> names;
  // Each name ends in a NUL: "user.a" and "user.b" fill 14 bytes, so at goes 0, 7, 14 and stops.
  for (size_t at = 0; at < list.size(); at = list.find('\0', at) + 1) names.push_back(list.c_str() + at);
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<ListedAttribute> LocalAttributes(const std::string& path) {
  std::vector<ListedAttribute> got;
  for (const std::string& name : LocalAttributeNames(path)) {
    const ssize_t size = lgetxattr(path.c_str(), name.c_str(), nullptr, 0);
    std::string value(size > 0 ? static_cast<size_t>(size) : 0, '\0');
    // An empty value passes: its size is 0, and the second call returns 0 again.
    if (size < 0 || lgetxattr(path.c_str(), name.c_str(), value.data(), value.size()) != size) {
      got.push_back({name, 0, "<read failed: " + std::to_string(errno) + ">"});
      continue;
    }
    got.push_back({name, value.size(), Sha256Hex(value.data(), value.size())});
  }
  return got;
}

}  // namespace pelidor::test
