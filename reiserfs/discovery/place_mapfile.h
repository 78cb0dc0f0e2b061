// The rescue mapfile a place is read through (io/rescue_map.h): every read
// of the place that touches a byte the mapfile does not mark read fails as
// Io, below the partition table, so that detection, the table and every
// partition are checked at their offsets in the whole image.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/cxx_api.h"
#include "core/result.h"
#include "io/byte_source.h"
#include "io/rescue_map.h"

namespace pelidor {

struct PlaceMapfile {
  std::shared_ptr<const RescueMap> map;
  // The place whose bytes it maps; empty: whichever place a name opens.
  std::string place;
};

// PELIDOR_MAPFILE=PATH, read now: the mapfile of the one place PELIDOR_DISKS
// names (an image or device, or "place#N", which maps that place). nullopt
// when unset or empty. Invalid, with `error` saying why in one line, when
// PELIDOR_DISKS is unset or names other than exactly one place, or when the
// mapfile cannot be read or does not parse: reading on without it would
// pass the image's unread bytes off as data.
PELIDOR_CXX_API Result<std::optional<PlaceMapfile>> MapfileFromEnvironment(std::string* error);

// Opens `path` for reading, through `mapfile` when it maps that place
// (`mapped` then set).
Result<SourcePtr> OpenPlace(const std::string& path, const PlaceMapfile* mapfile, bool* mapped = nullptr);

}  // namespace pelidor
