/*
 * Opens a partition by name and words a failure by its likely cause. OpenNamed settles the
 * mapfile, opens the partition, then the volume on its source, and reports on journal replay and
 * salvage before it hands back an Opened; a failure on the way is printed with Complain and gives
 * nullptr. PartitionOpenProblem is called after a failed open and looks at the place again to
 * choose its words.
 */
#include "disk/open.h"

#include <cstdio>
#include <filesystem>
#include <vector>

#include "discovery/detect.h"
#include "disk/place_access.h"
#include "messages.h"

namespace pelidor::tool {
namespace {

// A path that cannot be examined counts as existing, so that a permission error is not reported as
// a missing file.
bool PlaceExists(const std::string& path) {
  std::error_code error;
  return std::filesystem::exists(path, error) || static_cast<bool>(error);
}

}  // namespace

std::string PartitionOpenProblem(const std::string& name, Error error) {
  switch (error) {
    case Error::NotFound: {
      // "place#N": say which partitions the place has.
      const size_t hash = name.rfind('#');
      // For "disk.img#7" the place is "disk.img"; a name whose only '#' comes first has no place
      // before it. The checks run from the place not opening at all to its having no partitions,
      // and the first that applies answers.
      if (hash != std::string::npos && hash > 0) {
        const std::string place = name.substr(0, hash);
        if (auto problem = PlaceOpenProblem(place)) return *problem;
        if (auto problem = NotADiskProblem(place)) return PlaceProblemText(place, *problem);
        const std::vector<std::string> found = PartitionsIn(place);
        if (!found.empty()) return NoSuchPartitionIn(place, found);
        if (PlaceExists(place)) return NoPartitionIn(place);
      }
      return PlaceExists(name) ? kNoSuchPartitionListShows : kNoSuchFile;
    }
    case Error::Corrupt:
    case Error::Unsupported: {
      if (auto problem = NotADiskProblem(name)) return *problem;
      const size_t hash = name.rfind('#');
      if (!PlaceExists(name) && hash != std::string::npos && hash > 0) {
        if (auto problem = NotADiskProblem(name.substr(0, hash))) return PlaceProblemText(name.substr(0, hash), *problem);
      }
      const std::vector<std::string> found = PartitionsIn(name);
      if (!found.empty()) return HasPartitions(found);
      return kNotReiserFs;
    }
    default:
      if (auto problem = NotADiskProblem(name)) return *problem;
      return PlaceOpenProblem(name).value_or(DiskErrorText(error));
  }
}

// False means the reason has been printed already. True with an empty mapfile means reading
// without one. When the option is given, the environment is not looked at.
bool ChooseMapfile(const std::optional<std::string>& mapfileOption, std::optional<PlaceMapfile>& mapfile) {
  mapfile.reset();
  std::string error;
  if (mapfileOption) {
    Result<RescueMap> map = RescueMap::Load(*mapfileOption, &error);
    if (!map) {
      Complain(error);
      return false;
    }
    mapfile = PlaceMapfile{std::make_shared<const RescueMap>(std::move(*map)), ""};
    return true;
  }
  auto found = MapfileFromEnvironment(&error);
  if (!found) {
    Complain(error);
    return false;
  }
  mapfile = std::move(*found);
  return true;
}

std::unique_ptr<Opened> OpenNamed(const std::string& name, const ReadOptions& options, bool salvage) {
  std::optional<PlaceMapfile> mapfile;
  if (!ChooseMapfile(options.mapfile, mapfile)) return nullptr;
  // The pointer reaches a local, good only for this call, which is why Opened is given the map
  // itself.
  return OpenNamed(name, salvage, mapfile ? &*mapfile : nullptr);
}

std::unique_ptr<Opened> OpenNamed(const std::string& name, bool salvage, const PlaceMapfile* mapfile) {
  ReadingThrough(mapfile != nullptr, "");
  auto partition = OpenPartition(name, mapfile);
  if (!partition) {
    Complain(name, PartitionOpenProblem(name, partition.error()));
    return nullptr;
  }
  auto opened = std::make_unique<Opened>();
  opened->bytes = partition->source->Size();
  opened->place = partition->place;
  opened->offset = partition->offset;
  if (partition->mapped) opened->map = mapfile->map;
  ReadingThrough(partition->mapped, "");
  VolumeOptions options = VolumeOptions::FromEnvironment();
  // Only turns salvage on: passing false leaves a choice made by the environment standing.
  if (salvage) options.salvage = true;
  auto volume = Volume::Open(partition->source, options);
  if (!volume) {
    std::string why = volume.error() == Error::OutOfRange ? kOpenCutShort : DoesNotOpen(volume.error());
    if (volume.error() == Error::Corrupt && !options.salvage) why += kSalvageOnOpen;
    if (volume.error() == Error::Io && options.replayJournal) {
      // Replay refuses to pass the older view off as the current one when a
      // journal block does not read; say so, and how to read the older one.
      VolumeOptions unreplayed = options;
      unreplayed.replayJournal = false;
      unreplayed.salvage = false;  // a plain open tells, without a second scan
      // A trial open whose volume is dropped at once; only whether it succeeds matters, and the
      // call still fails.
      if (Volume::Open(partition->source, unreplayed)) {
        why = JournalUnreadable();
      }
    }
    Complain(name, why);
    return nullptr;
  }
  opened->volume = std::move(*volume);
  opened->volume->StartThreads();  // the tool never forks
  if (auto journal = ReplayReportLine(opened->volume->Replay())) std::fprintf(stderr, "%s\n", journal->c_str());
  for (const std::string& line : SalvageReportLines(opened->volume->Salvage())) Complain(line);
  const SuperBlock& super = opened->volume->Super();
  // Multiplied in 64 bits, as 2097152 blocks of 4096 bytes already make 8 GiB. A source shorter
  // than that is still handed back open, with the shortfall noted.
  const uint64_t needed = uint64_t{super.blockCount} * super.blockSize;
  if (opened->bytes < needed) {
    ReadingThrough(partition->mapped, CutShort(opened->bytes, needed));
  }
  return opened;
}

Result<ObjectStat> LookupOrComplain(const Volume& volume, const std::string& path) {
  auto stat = volume.Lookup(path);
  if (!stat) Complain(path, DiskErrorText(stat.error()));
  return stat;
}

}  // namespace pelidor::tool
