// This process's view of what is mounted where (/proc/self/mountinfo).
#pragma once

#include <optional>
#include <string>

namespace pelidor::mount {

// The device number ("major:minor") of the topmost mount on `resolvedPath`
// (absolute, symlinks resolved); nullopt when nothing is mounted there.
std::optional<std::string> MountedDevice(const std::string& resolvedPath);

}  // namespace pelidor::mount
