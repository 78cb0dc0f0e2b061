// A rescue plan: the areas of a failing disk worth reading first, as a
// domain mapfile for the imaging tool. Each round reads what the plan asks;
// the next plan, made from the image and mapfile so far, adds what the
// newly read nodes point at, until nothing more can be added.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/cxx_api.h"
#include "core/result.h"
#include "discovery/place_mapfile.h"
#include "fs/volume.h"

namespace pelidor {

enum class PlanScope : uint8_t {
  Metadata,  // the super block, the bitmaps, the journal area, every tree node reached
  Used,      // that, and every block the bitmaps mark used
};

struct PlanRequest {
  std::string name;     // a partition as detection names it; "PLACE#N" also before its table reads
  // What the image holds so far, when it maps the place NAME lies in
  // (nullopt: the place reads as it stands).
  std::optional<PlaceMapfile> mapfile;
  PlanScope scope = PlanScope::Metadata;
  std::vector<std::string> paths;  // files and directories whose blocks are added, with all under them
  VolumeOptions options;           // how the partition opens
};

struct PlanArea {
  uint64_t position = 0;  // bytes from the start of the place
  uint64_t size = 0;
};

struct RescuePlan {
  std::string place;            // the image or device the positions are of
  uint64_t placeSize = 0;       // its size, or the mapfile's end when that lies further
  std::vector<PlanArea> areas;  // sorted, merged, inside [0, placeSize)
  // Lines for the user: what is not read yet, what is bad, what else stands in the way.
  std::vector<std::string> notes;
  // True when the areas hold what, once read, can show more to plan
  // (unread table sectors, super block, tree nodes, bitmaps): run the imaging
  // tool with this plan, then plan again.
  bool anotherRound = false;
};

// The plan for `request`. Fails (with `error` saying why) only when there
// is nothing to plan from: the place does not open.
PELIDOR_CXX_API Result<RescuePlan> PlanRescue(const PlanRequest& request, std::string* error);

// The plan as a domain mapfile: its areas '+', the rest of the place '?'.
PELIDOR_CXX_API std::string DomainMapfile(const RescuePlan& plan);

}  // namespace pelidor
