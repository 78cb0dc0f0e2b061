// Checks made before mounting, so that the common mistakes get one clear
// line instead of whatever the mount call would say.
#pragma once

#include <optional>
#include <string>

namespace pelidor::mount {

// Why `path` cannot be mounted on: missing, not a directory, or already a
// mount point (busy; also a mount whose daemon is gone). nullopt when fine.
std::optional<std::string> MountPointProblem(const std::string& path);

// Why FUSE cannot work here (no /dev/fuse); nullopt when it can.
std::optional<std::string> FuseDeviceProblem();

}  // namespace pelidor::mount
