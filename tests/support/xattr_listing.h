// The fixtures' attribute listings (xattr-3.6.xattrs): one line per
// attribute the kernel showed, names sorted within a path.
#pragma once

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace pelidor::test {

struct ListedAttribute {
  std::string name;
  uint64_t length = 0;
  std::string sha256;
  friend bool operator==(const ListedAttribute&, const ListedAttribute&) = default;
  friend std::ostream& operator<<(std::ostream& os, const ListedAttribute& a) {
    return os << a.name << " (" << a.length << " bytes, " << a.sha256.substr(0, 12) << ")";
  }
};

// Attributes by path (paths without attributes are absent); throws
// std::runtime_error when the listing cannot be read or parsed.
std::map<std::string, std::vector<ListedAttribute>> ReadXattrListing(const std::string& path);

}  // namespace pelidor::test
