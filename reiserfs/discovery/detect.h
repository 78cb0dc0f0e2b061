// Finding partitions and opening them by name.
//
// PELIDOR_DISKS lists places (image files, block devices, or names this
// reports), separated as machine_disks.h says (':' on Linux, "\:" for a
// colon inside a name, "\\" for a backslash); set but empty, it names
// nothing. Unset, the machine's block devices are scanned.
//
// Names: a place that is a partition as a whole is named as it stands
// ("/dev/sdb2", "sample.img"); partition N inside a disk's table is
// "place#N" ("disk.img#5"). In a scan, a partition the system lists as a
// device of its own is named by that device's path, and only once.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/cxx_api.h"
#include "discovery/place_mapfile.h"
#include "io/byte_source.h"

namespace pelidor {

// The places PELIDOR_DISKS names, its escapes undone; nullopt when it is
// unset, and detection scans the machine's disks instead.
PELIDOR_CXX_API std::optional<std::vector<std::string>> ListedPlaces();

// The devices that scan looks at, in its order: each disk, the partitions
// the system lists for it after it, then partitions whose disk is not
// listed. Devices the system knows to be empty are left out; nothing is
// opened here.
PELIDOR_CXX_API std::vector<std::string> MachineDevices();

// Reports each ReiserFS partition found, in order, by a name that
// OpenPartitionByName accepts. Places that hold no ReiserFS are passed
// over; each partition is reported once. A place named in PELIDOR_DISKS
// that cannot be opened goes to `unopened` (when given) with the reason
// (Io, too, for one where nothing was found because its table or super
// block places do not read); in a scan of the machine's disks such places
// are passed over silently.
// The places PELIDOR_DISKS names are read through `mapfile` where it maps
// them (place_mapfile.h); a scan of the machine's disks never is.
PELIDOR_CXX_API void DetectPartitions(const std::function<void(const std::string& name)>& report,
                                      const std::function<void(const std::string& place, Error why)>& unopened = {},
                                      const PlaceMapfile* mapfile = nullptr);

// The names of the ReiserFS partitions in `place` (an image or a device),
// as detection gives them; empty when it holds none or does not open.
PELIDOR_CXX_API std::vector<std::string> PartitionsIn(const std::string& place, const PlaceMapfile* mapfile = nullptr);

// An opened partition and where it lies.
struct NamedPartition {
  SourcePtr source;     // its bytes, bounded to its extent
  std::string place;    // the image or device they come from
  uint64_t offset = 0;  // where the partition starts in the place
  bool mapped = false;  // read through the mapfile given
};

// The bytes of the named partition, bounded to its extent. A name that opens
// as it stands is that place; otherwise it is split at its last '#' into a
// place and a partition number. NotFound when the name names nothing;
// Denied when the system refuses to open it; Corrupt when it is not a
// ReiserFS partition.
PELIDOR_CXX_API Result<SourcePtr> OpenPartitionByName(const std::string& name);
// The same, the place read through `mapfile` where it maps it (null: none).
PELIDOR_CXX_API Result<NamedPartition> OpenPartition(const std::string& name, const PlaceMapfile* mapfile);

}  // namespace pelidor
