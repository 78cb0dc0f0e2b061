// Linux: the block devices are those of /sys/class/block, their nodes those
// of /dev. PELIDOR_SCAN_ROOT, a test hook, names a folder that stands in for
// "/" (it holds sys/class/block and dev).
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "discovery/machine_disks.h"

namespace pelidor {
namespace fs = std::filesystem;
namespace {

std::string ScanRoot() {
  const char* root = std::getenv("PELIDOR_SCAN_ROOT");
  std::string path = root != nullptr ? root : "";
  while (!path.empty() && path.back() == '/') path.pop_back();
  return path;
}

// The first line of a small sysfs attribute, or nothing.
std::optional<std::string> ReadAttribute(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  return line;
}

std::optional<uint64_t> ReadNumber(const fs::path& file) {
  std::optional<std::string> text = ReadAttribute(file);
  if (!text || text->empty() || text->size() > 20) return std::nullopt;
  uint64_t value = 0;
  for (char c : *text) {
    if (c < '0' || c > '9') return std::nullopt;
    uint64_t digit = static_cast<uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// The node's name under /dev: DEVNAME from uevent, else the sysfs name with
// '!' for '/' ("cciss!c0d0" is /dev/cciss/c0d0). Nothing that climbs out.
std::optional<std::string> DeviceName(const fs::path& dir, const std::string& sysName) {
  std::string name = sysName;
  std::ifstream uevent(dir / "uevent");
  for (std::string line; std::getline(uevent, line);) {
    if (line.rfind("DEVNAME=", 0) == 0) name = line.substr(8);
  }
  std::replace(name.begin(), name.end(), '!', '/');
  if (name.empty() || name.front() == '/') return std::nullopt;
  for (const fs::path& part : fs::path(name))
    if (part == ".." || part == ".") return std::nullopt;
  return name;
}

// "sda" < "sdb" < "sdaa", "loop2" < "loop10": digit runs compare as numbers.
bool NaturalLess(const std::string& a, const std::string& b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    bool da = a[i] >= '0' && a[i] <= '9', db = b[j] >= '0' && b[j] <= '9';
    if (da && db) {
      size_t ei = i, ej = j;
      while (ei < a.size() && a[ei] >= '0' && a[ei] <= '9') ++ei;
      while (ej < b.size() && b[ej] >= '0' && b[ej] <= '9') ++ej;
      std::string na = a.substr(i, ei - i), nb = b.substr(j, ej - j);
      na.erase(0, std::min(na.find_first_not_of('0'), na.size()));
      nb.erase(0, std::min(nb.find_first_not_of('0'), nb.size()));
      if (na.size() != nb.size()) return na.size() < nb.size();
      if (na != nb) return na < nb;
      i = ei;
      j = ej;
    } else {
      if (a[i] != b[j]) return a[i] < b[j];
      ++i;
      ++j;
    }
  }
  return a.size() - i < b.size() - j || (a.size() - i == b.size() - j && a < b);
}

struct Device {
  std::string sysName;
  std::string path;
  std::string parent;  // sysfs name of the disk a partition belongs to
  std::optional<uint64_t> partition;
  std::optional<uint64_t> startSector;
};

}  // namespace

PlaceListSyntax MachinePlaceListSyntax() { return {':', '\\'}; }

std::vector<MachineDisk> ListMachineDisks() {
  const std::string root = ScanRoot();
  const fs::path classDir = root + "/sys/class/block";
  std::vector<Device> devices;
  std::error_code error;
  for (fs::directory_iterator it(classDir, error), end; !error && it != end; it.increment(error)) {
    Device device;
    device.sysName = it->path().filename().string();
    const fs::path dir = it->path();
    // The size attribute counts 512-byte sectors; 0 means nothing to read.
    if (std::optional<uint64_t> size = ReadNumber(dir / "size"); size && *size == 0) continue;
    std::optional<std::string> devName = DeviceName(dir, device.sysName);
    if (!devName) continue;
    device.path = root + "/dev/" + *devName;
    device.partition = ReadNumber(dir / "partition");
    if (device.partition) {
      device.startSector = ReadNumber(dir / "start");
      // In sysfs a partition's folder lies inside its disk's folder.
      std::error_code ignored;
      device.parent = fs::canonical(dir, ignored).parent_path().filename().string();
    }
    devices.push_back(std::move(device));
  }
  std::sort(devices.begin(), devices.end(),
            [](const Device& a, const Device& b) { return NaturalLess(a.sysName, b.sysName); });

  std::vector<MachineDisk> disks;
  std::map<std::string, size_t> diskIndex;
  for (const Device& d : devices) {
    if (d.partition) continue;
    diskIndex[d.sysName] = disks.size();
    disks.push_back({d.path, false, {}});
  }
  std::vector<MachineDisk> orphans;
  for (const Device& d : devices) {
    if (!d.partition) continue;
    auto disk = diskIndex.find(d.parent);
    if (disk == diskIndex.end()) {
      orphans.push_back({d.path, true, {}});
      continue;
    }
    MachinePartition p;
    p.path = d.path;
    p.number = static_cast<uint32_t>(std::min<uint64_t>(*d.partition, UINT32_MAX));
    if (d.startSector && *d.startSector <= UINT64_MAX / 512) p.offset = *d.startSector * 512;
    disks[disk->second].partitions.push_back(std::move(p));
  }
  for (MachineDisk& disk : disks)
    std::stable_sort(disk.partitions.begin(), disk.partitions.end(),
                     [](const MachinePartition& a, const MachinePartition& b) { return a.number < b.number; });
  disks.insert(disks.end(), orphans.begin(), orphans.end());
  return disks;
}

std::string PlaceIdentity(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  // (Built by appending: GCC 12 misreports "literal" + std::string as overlapping.)
  std::string key = S_ISBLK(st.st_mode) ? "b" : "f";
  if (S_ISBLK(st.st_mode)) {
    key += std::to_string(st.st_rdev);
  } else {
    key += std::to_string(st.st_dev);
    key += ':';
    key += std::to_string(st.st_ino);
  }
  return key;
}

}  // namespace pelidor
