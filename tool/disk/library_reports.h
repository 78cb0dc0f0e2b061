// What the library reports beyond the stat data: entries that could not be
// read, extended attributes. Each command reaches them only through these functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "fs/volume.h"

namespace pelidor::tool {

// True for an entry the library lists but could not read (damaged stat data).
bool Unreadable(const ListedEntry& entry);

struct Attribute {
  std::string name;           // with its namespace ("user.x", "system.posix_acl_access")
  std::vector<uint8_t> value; // ACLs in the Linux xattr form
};
struct AttributeSet {
  std::vector<Attribute> values;      // every one that read
  std::vector<std::string> problems;  // one line for each that did not, or for the list
};
// The extended attributes and ACLs of `object`: a damaged one costs only itself.
AttributeSet Attributes(const Volume& volume, const ObjectStat& object);

}  // namespace pelidor::tool
