// The kernel reads ahead of a FUSE file 128 KiB at a time unless told
// otherwise; for a sequential reader that is one round trip (and one set of
// copies) per 128 KiB. Raising the mount's own read-ahead to 1 MiB, what
// one request can carry, cuts that by eight for large files.
#pragma once

#include <string>

namespace pelidor::mount {

inline constexpr unsigned kKernelReadaheadKib = 1024;

// Sets the kernel's read-ahead of the FUSE mount on `mountPoint` (an absolute,
// resolved path) to `kib`, through its /sys/class/bdi entry. Best effort:
// false when it cannot (not root, no sysfs), and nothing else changes.
// Must run after the kernel has taken the mount's INIT reply, which would
// otherwise lower it again, and before files are opened, which keep the
// value they were opened with. It never touches the mount itself, so a
// request handler may call it.
bool SetKernelReadahead(const std::string& mountPoint, unsigned kib);

}  // namespace pelidor::mount
