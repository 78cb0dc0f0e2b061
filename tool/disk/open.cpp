#include "disk/open.h"

#include <cstdio>
#include <filesystem>
#include <vector>

#include "discovery/detect.h"
#include "disk/place_access.h"

namespace pelidor::tool {
namespace {

bool PlaceExists(const std::string& path) {
  std::error_code error;
  return std::filesystem::exists(path, error) || static_cast<bool>(error);
}

// Set when the opened partition is shorter than its file system: a read
// that fails is then most likely one past the end.
std::string cutShort;
// Set when it is read through a rescue mapfile: a read that fails is then
// most likely one of bytes the imaging run did not get.
bool throughMapfile = false;

}  // namespace

std::string ReadErrorText(bool mapped) {
  return mapped ? "read error: the mapfile marks these bytes unread" : "read error on the disk";
}

std::string DiskErrorText(Error error) {
  if (!cutShort.empty() && (error == Error::OutOfRange || error == Error::Corrupt || error == Error::Io)) return cutShort;
  switch (error) {
    case Error::NotFound:
      return "no such file or directory";
    case Error::NotDirectory:
      return "not a directory";
    case Error::NotRegular:
      return "not a regular file";
    case Error::NotSymlink:
      return "not a symbolic link";
    case Error::OutOfRange:
      return "cut short: the partition ends before the data it refers to";
    case Error::Corrupt:
    case Error::Loop:
      return std::string("damaged: ") + ErrorText(error);
    case Error::Io:
      return ReadErrorText(throughMapfile);
    default:
      return ErrorText(error);
  }
}

void Complain(const std::string& line) { std::fprintf(stderr, "pelidor: %s\n", line.c_str()); }
void Complain(const std::string& what, const std::string& why) { Complain(what + ": " + why); }

std::string PartitionOpenProblem(const std::string& name, Error error) {
  const auto listed = [](const std::vector<std::string>& names) {
    std::string list;
    for (const std::string& n : names) list += (list.empty() ? "" : ", ") + n;
    return list;
  };
  switch (error) {
    case Error::NotFound: {
      // "place#N": say which partitions the place has.
      const size_t hash = name.rfind('#');
      if (hash != std::string::npos && hash > 0) {
        const std::string place = name.substr(0, hash);
        if (auto problem = PlaceOpenProblem(place)) return *problem;
        if (auto problem = NotADiskProblem(place)) return place + " " + *problem;
        const std::vector<std::string> found = PartitionsIn(place);
        if (!found.empty()) return "no such partition; " + place + " has " + listed(found);
        if (PlaceExists(place)) return "no such partition: " + place + " holds no ReiserFS partition";
      }
      return PlaceExists(name) ? "no such partition (pelidor list shows the names found)" : "no such file";
    }
    case Error::Corrupt:
    case Error::Unsupported: {
      if (auto problem = NotADiskProblem(name)) return *problem;
      const size_t hash = name.rfind('#');
      if (!PlaceExists(name) && hash != std::string::npos && hash > 0) {
        if (auto problem = NotADiskProblem(name.substr(0, hash))) return name.substr(0, hash) + " " + *problem;
      }
      const std::vector<std::string> found = PartitionsIn(name);
      if (!found.empty()) return "has partitions " + listed(found);
      return "not a ReiserFS partition";
    }
    default:
      if (auto problem = NotADiskProblem(name)) return *problem;
      return PlaceOpenProblem(name).value_or(DiskErrorText(error));
  }
}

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
  return OpenNamed(name, salvage, mapfile ? &*mapfile : nullptr);
}

std::unique_ptr<Opened> OpenNamed(const std::string& name, bool salvage, const PlaceMapfile* mapfile) {
  throughMapfile = mapfile != nullptr;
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
  throughMapfile = partition->mapped;
  VolumeOptions options = VolumeOptions::FromEnvironment();
  if (salvage) options.salvage = true;
  auto volume = Volume::Open(partition->source, options);
  if (!volume) {
    std::string why = volume.error() == Error::OutOfRange ? "cut short: the partition ends before its file system does"
                                                          : "the partition does not open: " + DiskErrorText(volume.error());
    if (volume.error() == Error::Corrupt && !options.salvage)
      why += "; the tree is damaged: copy --salvage, tar --salvage (or PELIDOR_SALVAGE=1) read what a read-only scan "
             "of the partition finds";
    if (volume.error() == Error::Io && options.replayJournal) {
      // Replay refuses to pass the older view off as the current one when a
      // journal block does not read; say so, and how to read the older one.
      VolumeOptions unreplayed = options;
      unreplayed.replayJournal = false;
      unreplayed.salvage = false;  // a plain open tells, without a second scan
      if (Volume::Open(partition->source, unreplayed)) {
        why = "the partition does not open: the journal cannot be read (" + DiskErrorText(Error::Io) +
              "); PELIDOR_NO_REPLAY=1 reads the partition as it was last written, without the journal's "
              "transactions";
      }
    }
    Complain(name, why);
    return nullptr;
  }
  opened->volume = std::move(*volume);
  if (auto journal = ReplayReportLine(opened->volume->Replay())) std::fprintf(stderr, "%s\n", journal->c_str());
  for (const std::string& line : SalvageReportLines(opened->volume->Salvage())) Complain(line);
  const SuperBlock& super = opened->volume->Super();
  const uint64_t needed = uint64_t{super.blockCount} * super.blockSize;
  if (opened->bytes < needed) {
    cutShort = "cut short: the partition holds " + std::to_string(opened->bytes) + " of its file system's " +
               std::to_string(needed) + " bytes";
  }
  return opened;
}

Result<ObjectStat> LookupOrComplain(const Volume& volume, const std::string& path) {
  auto stat = volume.Lookup(path);
  if (!stat) Complain(path, DiskErrorText(stat.error()));
  return stat;
}

}  // namespace pelidor::tool
