// What a ReiserFS partition is, read from its super block and its open
// without walking the tree: the one account of it that `pelidor list` and
// the Python binding's places() both give.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/cxx_api.h"
#include "core/result.h"
#include "discovery/place_mapfile.h"
#include "format/hash.h"
#include "fs/volume.h"

namespace pelidor {

struct PlaceFacts {
  std::string name;
  uint64_t bytes = 0;  // the partition's size
  // "sound"; "journal damaged" (the replayed tree did not open: read as
  // last written); "tree damaged", "cut short", "read error" (the file
  // system or its root does not open, for that reason); "super block
  // damaged". Empty when the partition itself does not open.
  std::string state;
  // Why the partition or its file system did not open; the facts below are
  // then unknown (zero, empty) except those the super block gives.
  std::optional<Error> openError;
  bool superBlockRead = false;  // format, sizes, label, UUID, recorded hash known
  bool volumeOpened = false;    // the detected hash and the journal known
  // "3.5", "3.6" or "converted" (a 3.6 file system whose root keeps 3.5
  // stat data); as the super block says ("3.5", "3.6") when the root
  // directory does not open; empty when no super block was read.
  std::string format;
  uint32_t blockSize = 0;
  uint32_t blocks = 0;
  uint32_t freeBlocks = 0;
  // As blkid shows them: no label when it is empty, no UUID when it is all zeros.
  std::optional<std::string> label;
  std::optional<std::string> uuid;
  HashCode hashRecorded = HashCode::Unknown;
  HashCode hashDetected = HashCode::Unknown;  // Unknown: the names examined did not decide
  ReplayReport journal;
  // Why the root directory does not open (nullopt: the tree opens).
  std::optional<Error> rootError;
};

// The facts of the opened `volume` of partition `name`, `bytes` long.
PELIDOR_CXX_API PlaceFacts FactsOf(const std::string& name, uint64_t bytes, const Volume& volume);

// Opens partition `name` (as OpenPartitionByName takes it, its place read
// through `mapfile` where it maps it) with `options` and gives its facts; a
// partition that does not open gives openError, and what its super block
// says when it has one.
PELIDOR_CXX_API PlaceFacts DescribePlace(const std::string& name, const VolumeOptions& options,
                                         const PlaceMapfile* mapfile = nullptr);

// "r5", "tea", "rupasov"; "unknown" for any other code.
PELIDOR_CXX_API const char* HashCodeName(HashCode hash);

}  // namespace pelidor
