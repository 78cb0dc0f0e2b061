// Windows: the machine's disks are \\.\PhysicalDrive0 to 31, each read
// through its own partition table (the names are "\\.\PhysicalDrive1#2").
// PELIDOR_DISKS is ';'-separated, as Windows lists are, since paths hold
// ':' and '\'; "^;" is a ';' inside a path and "^^" a '^' (cmd's escape).
#include <windows.h>
#include <winioctl.h>

#include <initializer_list>
#include <string>

#include "discovery/machine_disks.h"

namespace pelidor {
namespace {

constexpr int kPhysicalDrives = 32;

}  // namespace

PlaceListSyntax MachinePlaceListSyntax() { return {';', '^'}; }

std::vector<MachineDisk> ListMachineDisks() {
  // A drive that does not exist or cannot be read is simply not opened by
  // the caller; listing them all costs nothing.
  std::vector<MachineDisk> disks;
  for (int n = 0; n < kPhysicalDrives; ++n) {
    std::string path = "\\\\.\\PhysicalDrive";
    path += std::to_string(n);
    disks.push_back({path, false, {}});
  }
  return disks;
}

std::string PlaceIdentity(const std::string& path) {
  // No access asked for: enough to query, and never a write.
  HANDLE handle = ::CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return {};
  // Numbers joined by appending (GCC 12 misreports "literal" + std::string).
  auto join = [](char kind, std::initializer_list<unsigned long> parts) {
    std::string key(1, kind);
    for (unsigned long part : parts) {
      key += std::to_string(part);
      key += ':';
    }
    return key;
  };
  std::string key;
  BY_HANDLE_FILE_INFORMATION info;
  STORAGE_DEVICE_NUMBER device;
  DWORD returned = 0;
  if (::DeviceIoControl(handle, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &device, sizeof device, &returned,
                        nullptr) &&
      returned >= sizeof device) {
    key = join('d', {device.DeviceType, device.DeviceNumber, device.PartitionNumber});
  } else if (::GetFileInformationByHandle(handle, &info)) {
    key = join('f', {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow});
  }
  ::CloseHandle(handle);
  return key;
}

}  // namespace pelidor
