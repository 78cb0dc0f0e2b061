// The extended attributes of a local file as the fixtures' listings give
// them, read by system calls (Linux only).
#pragma once

#include <string>
#include <vector>

#include "xattr_listing.h"

namespace pelidor::test {

// The names llistxattr gives (probing the size first), sorted;
// {"<error N>"} when it fails.
std::vector<std::string> LocalAttributeNames(const std::string& path);

// Every attribute of the object at `path` itself (a symlink's own), sorted
// by name; a value that cannot be read shows as "<read failed: errno>".
std::vector<ListedAttribute> LocalAttributes(const std::string& path);

}  // namespace pelidor::test
