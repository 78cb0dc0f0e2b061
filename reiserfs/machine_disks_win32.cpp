// Windows: the machine's disks are \\.\PhysicalDrive0 to 31, each read
// through its own partition table (the names are "\\.\PhysicalDrive1#2").
// PELIDOR_DISKS is ';'-separated, as Windows lists are, since paths hold
// ':' and '\'; there is no escape, so a place cannot contain ';'.
#include <windows.h>
#include <winioctl.h>

#include "machine_disks.h"

namespace pelidor {
namespace {

constexpr int kPhysicalDrives = 32;

}  // namespace

// The escape is NUL, which a setting's text cannot hold: none is recognised.
PlaceListSyntax MachinePlaceListSyntax() { return {';', '\0'}; }

std::vector<MachineDisk> ListMachineDisks() {
  // A drive that does not exist or cannot be read is simply not opened by
  // the caller; listing them all costs nothing.
  std::vector<MachineDisk> disks;
  for (int n = 0; n < kPhysicalDrives; ++n) disks.push_back({"\\\\.\\PhysicalDrive" + std::to_string(n), false, {}});
  return disks;
}

std::string PlaceIdentity(const std::string& path) {
  // No access asked for: enough to query, and never a write.
  HANDLE handle = ::CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return {};
  std::string key;
  BY_HANDLE_FILE_INFORMATION info;
  STORAGE_DEVICE_NUMBER device;
  DWORD returned = 0;
  if (::DeviceIoControl(handle, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &device, sizeof device, &returned,
                        nullptr) &&
      returned >= sizeof device) {
    key = "d" + std::to_string(device.DeviceType) + ":" + std::to_string(device.DeviceNumber) + ":" +
          std::to_string(device.PartitionNumber);
  } else if (::GetFileInformationByHandle(handle, &info)) {
    key = "f" + std::to_string(info.dwVolumeSerialNumber) + ":" + std::to_string(info.nFileIndexHigh) + ":" +
          std::to_string(info.nFileIndexLow);
  }
  ::CloseHandle(handle);
  return key;
}

}  // namespace pelidor
