// POSIX ACLs: the compact form the driver stores in an attribute file,
// turned into the Linux xattr form that getfacl, tar --acls and rsync -A
// read (version 2, every entry 8 bytes).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/byte_view.h"
#include "core/result.h"
#include "fs/volume.h"

namespace pelidor {

inline bool IsAclName(std::string_view name) { return name == kAclAccessName || name == kAclDefaultName; }

// The Linux form of the stored ACL `stored`. Corrupt unless it is version 1,
// its entries fill it exactly, every tag is known and its permissions are
// rwx bits only, and the entries make a valid ACL in canonical order (owner,
// named users by id, owning group, named groups by id, mask, other; the
// mask present whenever a named entry is).
Result<std::vector<uint8_t>> AclToLinuxForm(ByteView stored);

}  // namespace pelidor
