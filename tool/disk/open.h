// Opening the partition a command names; what went wrong is told in the
// texts of messages.h, the same for every command.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/result.h"
#include "discovery/detect.h"
#include "fs/volume.h"
#include "options.h"

namespace pelidor::tool {

struct Opened {
  std::unique_ptr<Volume> volume;
  uint64_t bytes = 0;   // the partition's size
  std::string place;    // the image or device it lies in
  uint64_t offset = 0;  // where it starts there
  // The place's rescue mapfile when the partition is read through one
  // (offsets of the whole place), else null.
  std::shared_ptr<const RescueMap> map;
};

// The rescue mapfile a command reads its place through: --mapfile PATH
// (any place NAME opens), else PELIDOR_MAPFILE (the one place PELIDOR_DISKS
// names). False, after saying why, when the one named cannot be used.
bool ChooseMapfile(const std::optional<std::string>& mapfileOption, std::optional<PlaceMapfile>& mapfile);

// The opened volume, or (after printing the one-line reason) null. With
// `salvage`, the tree a scan of the partition finds (what salvage found is
// printed on standard error); a normal open that finds the tree damaged
// says that salvage exists. The journal line (ReplayReportLine) and
// salvage's lines go to standard error.
std::unique_ptr<Opened> OpenNamed(const std::string& name, bool salvage, const PlaceMapfile* mapfile);
// The same with the mapfile ChooseMapfile finds for `options`.
std::unique_ptr<Opened> OpenNamed(const std::string& name, const ReadOptions& options, bool salvage = false);

// Why partition NAME did not open (OpenPartitionByName's `error`), as users
// read it: a missing file, a directory, a compressed image, a whole disk
// named for one of its partitions, a partition number the disk lacks.
std::string PartitionOpenProblem(const std::string& name, Error error);

// Looks up PATH, complaining when it does not resolve.
Result<ObjectStat> LookupOrComplain(const Volume& volume, const std::string& path);

}  // namespace pelidor::tool
