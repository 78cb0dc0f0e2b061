#include "disk/open.h"

#include <cstdio>

#include "discovery/detect.h"
#include "disk/place_access.h"

namespace pelidor::tool {
namespace {

// Set when the opened partition is shorter than its file system: a read
// that fails is then most likely one past the end.
std::string cutShort;
// Set when it is read through a rescue mapfile: a read that fails is then
// most likely one of bytes the imaging run did not get.
bool throughMapfile = false;

}  // namespace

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
      return throughMapfile ? "read error: the mapfile marks these bytes unread" : "read error on the disk";
    default:
      return ErrorText(error);
  }
}

void Complain(const std::string& line) { std::fprintf(stderr, "pelidor: %s\n", line.c_str()); }
void Complain(const std::string& what, const std::string& why) { Complain(what + ": " + why); }

bool ChooseMapfile(const CommandLine& line, std::optional<PlaceMapfile>& mapfile) {
  mapfile.reset();
  std::string error;
  if (std::optional<std::string> path = line.Value("mapfile")) {
    Result<RescueMap> map = RescueMap::Load(*path, &error);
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

std::unique_ptr<Opened> OpenNamed(const std::string& name, const CommandLine& line) {
  std::optional<PlaceMapfile> mapfile;
  if (!ChooseMapfile(line, mapfile)) return nullptr;
  return OpenNamed(name, line.Has("salvage"), mapfile ? &*mapfile : nullptr);
}

std::unique_ptr<Opened> OpenNamed(const std::string& name, bool salvage, const PlaceMapfile* mapfile) {
  throughMapfile = mapfile != nullptr;
  auto partition = OpenPartition(name, mapfile);
  if (!partition) {
    switch (partition.error()) {
      case Error::NotFound:
        Complain(name, "no such partition (pelidor list shows the names found)");
        break;
      case Error::Corrupt:
      case Error::Unsupported:
        Complain(name, "not a ReiserFS partition");
        break;
      default:
        Complain(name, PlaceOpenProblem(name).value_or(DiskErrorText(partition.error())));
    }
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
  auto volume = Volume::Open(std::move(partition->source), options);
  if (!volume) {
    std::string why = volume.error() == Error::OutOfRange ? "cut short: the partition ends before its file system does"
                                                          : "the partition does not open: " + DiskErrorText(volume.error());
    if (volume.error() == Error::Corrupt && !options.salvage)
      why += "; the tree is damaged: copy --salvage, tar --salvage (or PELIDOR_SALVAGE=1) read what a read-only scan "
             "of the partition finds";
    Complain(name, why);
    return nullptr;
  }
  opened->volume = std::move(*volume);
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
