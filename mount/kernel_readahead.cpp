#include "kernel_readahead.h"

#include <fstream>

#include "mount_table.h"

namespace pelidor::mount {

bool SetKernelReadahead(const std::string& mountPoint, unsigned kib) {
  // The mount's device number names its bdi.
  const std::optional<std::string> device = MountedDevice(mountPoint);
  if (!device) return false;
  std::ofstream setting("/sys/class/bdi/" + *device + "/read_ahead_kb");
  setting << kib << '\n';
  setting.flush();
  return static_cast<bool>(setting);
}

}  // namespace pelidor::mount
