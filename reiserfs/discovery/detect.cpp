/*
 * Finds ReiserFS partitions and turns their names back into byte sources. Detection walks the
 * places listed in PELIDOR_DISKS when that is set, otherwise the machine's own disks, and reports
 * a name for each partition found. Opening goes through OpenNamed, which tries a name as a place
 * in its own right before splitting a partition number off it, so that reported names can be
 * opened again.
 */
#include "discovery/detect.h"

#include <cstdlib>
#include <set>

#include "discovery/machine_disks.h"
#include "discovery/partition_name.h"
#include "discovery/partition_probe.h"
#include "discovery/place_list.h"
#include "format/superblock.h"

namespace pelidor {
namespace {

using Report = std::function<void(const std::string& name)>;

struct Opened {
  SourcePtr source;
  std::string place;  // the file or device the bytes come from
  PartitionExtent extent;
  bool mapped = false;
};

// The whole name is tried first, with number 0, so a file really called "disk.img#5" is opened as
// itself. Only when that fails is the name split, into "disk.img" and 5, and from then on the
// error returned is the one met at the shorter place.
Result<Opened> OpenNamed(const std::string& name, const PlaceMapfile* mapfile) {
  if (name.empty()) return Error::Invalid;
  std::string place = name;
  uint32_t number = 0;
  bool mapped = false;
  Result<SourcePtr> disk = OpenPlace(name, mapfile, &mapped);
  if (!disk) {
    std::optional<SplitName> split = SplitPartitionName(name);
    if (!split) return disk.error();
    place = split->place;
    number = split->number;
    disk = OpenPlace(place, mapfile, &mapped);
    if (!disk) return disk.error();
  }
  PartitionExtent extent;
  Result<SourcePtr> partition = OpenReiserFsPartition(*disk, number, &extent);
  if (!partition) return partition.error();
  return Opened{std::move(*partition), place, extent, mapped};
}

// Reports each name once per partition, however many names lead to it.
class Reporter {
 public:
  explicit Reporter(const Report& report) : report_(report) {}

  // The key is the place's identity and the byte offset, so two paths with one identity give one
  // report, under the name met first. Without an identity the spelling stands in for it, and two
  // spellings then count as two places.
  void Found(const std::string& name, const std::string& place, uint64_t offset) {
    std::string identity = PlaceIdentity(place);
    if (identity.empty()) identity = "name:" + place;
    if (seen_.insert(identity + "@" + std::to_string(offset)).second) report_(name);
  }

 private:
  const Report& report_;
  std::set<std::string> seen_;
};

void DetectNamedPlace(const std::string& place, Reporter& reporter,
                      const std::function<void(const std::string&, Error)>& unopened, const PlaceMapfile* mapfile) {
  Result<SourcePtr> source = OpenPlace(place, mapfile);
  if (!source) {
    // A name this library reported ("disk.img#5") may be listed as well.
    Result<Opened> named = OpenNamed(place, mapfile);
    if (named) {
      reporter.Found(place, named->place, named->extent.offset);
    } else if (unopened && named.error() != Error::Corrupt) {
      // When the place itself is not found, the error from OpenNamed says more: for "disk.img#5"
      // with an unreadable disk.img it is that file's error. Any other failure to open the place
      // is passed on as it came. Corrupt is not reported, nor is anything when the caller gave no
      // `unopened`.
      unopened(place, source.error() == Error::NotFound ? named.error() : source.error());
    }
    return;
  }
  const std::vector<PartitionExtent> found = FindReiserFsPartitions(*source);
  for (const PartitionExtent& p : found) reporter.Found(PartitionName(place, p.number), place, p.offset);
  // Nothing found where the bytes that would tell do not read (a failing
  // disk, or bytes a mapfile marks unread) is a read error, not "no ReiserFS".
  if (found.empty() && unopened && ProbeReadFailed(*source)) unopened(place, Error::Io);
}

bool HoldsReiserFs(const std::string& path) {
  Result<SourcePtr> source = OpenFileSource(path);
  return source && ProbeSuperBlock(**source);
}

// Prefers the system's own device paths as names, and falls back to a name built from the disk's
// path and the partition number.
void DetectMachineDisk(const MachineDisk& disk, const Report& report) {
  if (disk.isPartition) {
    if (HoldsReiserFs(disk.path)) report(disk.path);
    return;
  }
  Result<SourcePtr> source = OpenFileSource(disk.path);
  if (!source) {
    // A disk that does not open as a whole may still have partitions that do, so each is probed
    // through its own path.
    for (const MachinePartition& p : disk.partitions)
      if (HoldsReiserFs(p.path)) report(p.path);
    return;
  }
  std::vector<PartitionExtent> found = FindReiserFsPartitions(*source);
  if (found.size() == 1 && found[0].number == 0) {
    // The disk is one file system; partitions the system read from its first
    // 64 KiB are leftovers of an older table.
    report(disk.path);
    return;
  }
  // Marks the system's partitions already paired with an extent: none is paired twice, and the
  // last loop probes just those left over.
  std::vector<bool> matched(disk.partitions.size(), false);
  for (const PartitionExtent& f : found) {
    std::string name = PartitionName(disk.path, f.number);
    for (size_t i = 0; i < disk.partitions.size(); ++i) {
      const MachinePartition& p = disk.partitions[i];
      // A known offset decides alone, since the numbering may differ: an extent numbered 5 at
      // 1048576 pairs with a partition at 1048576 whatever its number. Without an offset the
      // numbers must agree.
      if (matched[i] || (p.offset ? *p.offset != f.offset : p.number != f.number)) continue;
      matched[i] = true;
      name = p.path;
      break;
    }
    report(name);
  }
  // Partitions the system found by means of its own (a table kind not read
  // here, or one added by hand) are probed as devices.
  for (size_t i = 0; i < disk.partitions.size(); ++i)
    if (!matched[i] && HoldsReiserFs(disk.partitions[i].path)) report(disk.partitions[i].path);
}

}  // namespace

// nullopt, for an unset variable, makes DetectPartitions scan the machine; a list, even an empty
// one, replaces that scan.
std::optional<std::vector<std::string>> ListedPlaces() {
  const char* list = std::getenv("PELIDOR_DISKS");
  if (list == nullptr) return std::nullopt;
  return ParsePlaceList(list, MachinePlaceListSyntax());
}

std::vector<std::string> MachineDevices() {
  std::vector<std::string> devices;
  for (const MachineDisk& disk : ListMachineDisks()) {
    devices.push_back(disk.path);
    for (const MachinePartition& p : disk.partitions) devices.push_back(p.path);
  }
  return devices;
}

// `unopened` and `mapfile` take effect for listed places only; the machine scan uses neither and
// skips what it cannot open.
void DetectPartitions(const Report& report, const std::function<void(const std::string&, Error)>& unopened,
                      const PlaceMapfile* mapfile) {
  const std::optional<std::vector<std::string>> listed = ListedPlaces();
  if (!listed) {
    for (const MachineDisk& disk : ListMachineDisks()) DetectMachineDisk(disk, report);
    return;
  }
  Reporter reporter(report);
  for (const std::string& place : *listed) DetectNamedPlace(place, reporter, unopened, mapfile);
}

// An empty result means either that the place did not open or that nothing was found in it.
std::vector<std::string> PartitionsIn(const std::string& place, const PlaceMapfile* mapfile) {
  std::vector<std::string> names;
  Result<SourcePtr> source = OpenPlace(place, mapfile);
  if (!source) return names;
  for (const PartitionExtent& p : FindReiserFsPartitions(*source)) names.push_back(PartitionName(place, p.number));
  return names;
}

Result<SourcePtr> OpenPartitionByName(const std::string& name) {
  Result<Opened> opened = OpenNamed(name, nullptr);
  if (!opened) return opened.error();
  return std::move(opened->source);
}

// Also hands back the place without its partition number and the partition's offset there, which
// OpenPartitionByName discards.
Result<NamedPartition> OpenPartition(const std::string& name, const PlaceMapfile* mapfile) {
  Result<Opened> opened = OpenNamed(name, mapfile);
  if (!opened) return opened.error();
  return NamedPartition{std::move(opened->source), std::move(opened->place), opened->extent.offset, opened->mapped};
}

}  // namespace pelidor
