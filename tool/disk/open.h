// Opening the partition a command names, and the one-line texts of what
// went wrong, the same for every command.
#pragma once

#include <memory>
#include <string>

#include "core/result.h"
#include "fs/volume.h"

namespace pelidor::tool {

struct Opened {
  std::unique_ptr<Volume> volume;
  uint64_t bytes = 0;  // the partition's size
};

// The opened volume, or (after printing the one-line reason) null. With
// `salvage`, the tree a scan of the partition finds (what salvage found is
// printed on standard error); a normal open that finds the tree damaged
// says that salvage exists.
std::unique_ptr<Opened> OpenNamed(const std::string& name, bool salvage = false);

// Why an operation on the disk failed, as users read it.
std::string DiskErrorText(Error error);

// "pelidor: WHAT: WHY" on standard error.
void Complain(const std::string& what, const std::string& why);
void Complain(const std::string& line);

// Looks up PATH, complaining when it does not resolve.
Result<ObjectStat> LookupOrComplain(const Volume& volume, const std::string& path);

}  // namespace pelidor::tool
