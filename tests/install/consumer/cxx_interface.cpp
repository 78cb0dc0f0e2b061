/*
 * Goes from detection to partition, volume and file lookup, each step needing the one before, and
 * returns a message at the first that fails or differs.
 */
#include "cxx_interface.h"

#include <discovery/detect.h>
#include <fs/volume.h>

#include <utility>

std::string CheckThroughCxxInterface(const std::string& first, uint64_t size) {
  std::string found;
  pelidor::DetectPartitions([&](const std::string& name) {
    // The callback may run for several partitions; the first name is kept.
    if (found.empty()) found = name;
  });
  if (found != first) return "detection names " + found + ", not " + first;
  auto partition = pelidor::OpenPartitionByName(first);
  if (!partition) return std::string("the partition does not open: ") + pelidor::ErrorText(partition.error());
  // The partition is moved into the volume and must not be used afterwards.
  auto volume = pelidor::Volume::Open(std::move(*partition), pelidor::VolumeOptions::FromEnvironment());
  if (!volume) return std::string("the volume does not open: ") + pelidor::ErrorText(volume.error());
  auto fstab = (*volume)->Lookup("/etc/fstab");
  if (!fstab) return std::string("no /etc/fstab: ") + pelidor::ErrorText(fstab.error());
  if (fstab->size != size) return "/etc/fstab has " + std::to_string(fstab->size) + " bytes, not " + std::to_string(size);
  return "";
}
