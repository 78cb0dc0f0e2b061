/*
 * Ties a rescue map to the one image or device it describes. MapfileFromEnvironment loads the map
 * and settles which place it belongs to; OpenPlace then opens any path and wraps its source in the
 * map only when both are the same place.
 */
#include "discovery/place_mapfile.h"

#include <cstdlib>
#include <vector>

#include "discovery/detect.h"
#include "discovery/machine_disks.h"
#include "discovery/partition_name.h"
#include "io/rescue_source.h"

namespace pelidor {
namespace {

bool SamePlace(const std::string& a, const std::string& b) {
  if (a == b) return true;
  const std::string identity = PlaceIdentity(a);
  // An empty identity means the place could not be examined; without this check two such places
  // would compare equal.
  return !identity.empty() && identity == PlaceIdentity(b);
}

// The file or device a listed name reads: the name itself when it opens,
// else the place of "place#N".
std::string ListedPlace(const std::string& listed) {
  // Tried whole first, so an existing file called "disk.img#5" stays itself; otherwise the name is
  // cut to "disk.img".
  if (OpenFileSource(listed)) return listed;
  std::optional<SplitName> split = SplitPartitionName(listed);
  return split ? split->place : listed;
}

}  // namespace

Result<std::optional<PlaceMapfile>> MapfileFromEnvironment(std::string* error) {
  const char* path = std::getenv("PELIDOR_MAPFILE");
  if (path == nullptr || *path == '\0') return std::optional<PlaceMapfile>();
  const std::string setting = std::string("PELIDOR_MAPFILE=") + path;
  const std::optional<std::vector<std::string>> listed = ListedPlaces();
  // Unset and set but empty both give zero places and fail below; `listed` still tells them apart
  // for the message.
  const std::vector<std::string> places = listed.value_or(std::vector<std::string>());
  if (places.size() != 1) {
    if (error != nullptr) {
      *error = setting + ": a mapfile maps one image or device; name it alone in PELIDOR_DISKS (" +
               (!listed ? std::string("unset") : "it names " + std::to_string(places.size())) + ")";
    }
    return Error::Invalid;
  }
  std::string why;
  Result<RescueMap> map = RescueMap::Load(path, &why);
  if (!map) {
    if (error != nullptr) *error = setting + ": " + why;
    return Error::Invalid;
  }
  return std::optional<PlaceMapfile>(
      PlaceMapfile{std::make_shared<const RescueMap>(std::move(*map)), ListedPlace(places[0])});
}

Result<SourcePtr> OpenPlace(const std::string& path, const PlaceMapfile* mapfile, bool* mapped) {
  if (mapped != nullptr) *mapped = false;
  Result<SourcePtr> source = OpenFileSource(path);
  if (!source || mapfile == nullptr || !mapfile->map) return source;
  // An empty place skips the comparison, so the map then applies to whatever path was opened.
  if (!mapfile->place.empty() && !SamePlace(path, mapfile->place)) return source;
  if (mapped != nullptr) *mapped = true;
  return MakeRescueSource(std::move(*source), mapfile->map);
}

}  // namespace pelidor
