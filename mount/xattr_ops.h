// getxattr and listxattr over the Volume's attributes, with the Linux
// conventions: a zero size asks for the length, a smaller buffer is ERANGE,
// a name that is not there ENODATA. Each replies itself. On a disk that
// holds no attributes, listxattr gives empty lists and getxattr is left to
// the kernel (ENOSYS once).
#pragma once

#include <sys/types.h>

#include <cstddef>

#include "operations.h"

namespace pelidor::mount {

void ServeGetXattr(fuse_req_t req, MountContext& context, fuse_ino_t node, const char* name, size_t size);

// trusted.* names are listed only to a caller with CAP_SYS_ADMIN in its
// effective set, as the kernel lists them (reading one is refused to others
// by the kernel itself, before the request comes here).
void ServeListXattr(fuse_req_t req, MountContext& context, fuse_ino_t node, size_t size);

// Whether thread `tid` has CAP_SYS_ADMIN in its effective set (false when
// that cannot be told, e.g. it has ended).
bool HasSysAdmin(pid_t tid);

}  // namespace pelidor::mount
