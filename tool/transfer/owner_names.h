// User and group names as the partition's own /etc/passwd and /etc/group
// give them (a disk from another machine: the local names would be wrong).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "fs/volume.h"

namespace pelidor::tool {

class OwnerNames {
 public:
  // Reads both files; either may be missing or unreadable (then no names).
  explicit OwnerNames(const Volume& volume);
  // "" when the number has no name there.
  const std::string& User(uint32_t uid) const { return Find(users_, uid); }
  const std::string& Group(uint32_t gid) const { return Find(groups_, gid); }

  // "name:x:id:..." lines; the first name for each id.
  static std::unordered_map<uint32_t, std::string> Parse(std::string_view text);

 private:
  static const std::string& Find(const std::unordered_map<uint32_t, std::string>& map, uint32_t id);
  std::unordered_map<uint32_t, std::string> users_, groups_;
};

}  // namespace pelidor::tool
