// What differs from one kind of machine to another: how PELIDOR_DISKS is
// written, which disks exist when it is unset, and when two names are one
// place. One implementation per system (machine_disks_linux.cpp,
// machine_disks_win32.cpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "discovery/place_list.h"

namespace pelidor {

PlaceListSyntax MachinePlaceListSyntax();

// A partition the system itself lists as a device of its own.
struct MachinePartition {
  std::string path;  // opens as that partition, e.g. "/dev/sdb2"
  uint32_t number = 0;
  std::optional<uint64_t> offset;  // bytes into its disk, when the system says
};

struct MachineDisk {
  std::string path;  // e.g. "/dev/sdb"
  // A partition whose disk is not listed: probed as it stands, no table read.
  bool isPartition = false;
  std::vector<MachinePartition> partitions;  // by number
};

// The machine's block devices in a stable order (whole disks, each with the
// partitions the system lists for it, then partitions whose disk is not
// listed). Devices the system knows to be empty (no medium, an unbound loop
// device) are left out; nothing is opened here.
std::vector<MachineDisk> ListMachineDisks();

// A key equal for two names of one place (a symlink and its target, two
// names of one device); empty when the place cannot be examined.
std::string PlaceIdentity(const std::string& path);

}  // namespace pelidor
