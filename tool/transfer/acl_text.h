// POSIX ACLs in the Linux xattr form (system.posix_acl_access/_default:
// version 2, then 8 bytes per entry) as the short text form
// ("user::rw-,user:1500:rw-,group::r--,mask::rw-,other::---"), which the
// pax headers carry.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pelidor::tool {

// nullopt when the bytes are not a well-formed ACL.
std::optional<std::string> AclText(const std::vector<uint8_t>& xattr);

}  // namespace pelidor::tool
