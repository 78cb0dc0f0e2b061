// pelidor-mount: a ReiserFS partition, read-only, as a FUSE file system.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "command_line.h"
#include "discovery/detect.h"
#include "fs/volume.h"
#include "messages.h"
#include "operations.h"
#include "preflight.h"
#include "session.h"

namespace {

using pelidor::mount::Fail;

// Turns a failed OpenPartition into the user's message. The mapfile is the one that open was
// given, so the partitions suggested are looked for through the same map.
std::string OpenFailure(const std::string& name, pelidor::Error error, const pelidor::PlaceMapfile* mapfile) {
  switch (error) {
    case pelidor::Error::NotFound: {
      // "place#N": say which partitions the place has.
      const size_t hash = name.rfind('#');
      // For "disk.img#7" the last '#' is at 8, so the place is "disk.img" and the partitions found
      // there are joined with commas. A name without '#', one whose only '#' comes first, or a
      // place where nothing is found gets the general message.
      if (hash != std::string::npos && hash > 0) {
        const std::vector<std::string> found = pelidor::PartitionsIn(name.substr(0, hash), mapfile);
        if (!found.empty()) {
          std::string list;
          for (const std::string& f : found) list += (list.empty() ? "" : ", ") + f;
          return pelidor::mount::NoSuchPartitionIn(name, name.substr(0, hash), list);
        }
      }
      return pelidor::mount::NoSuchPartition(name);
    }
    case pelidor::Error::Denied:
      return pelidor::mount::PermissionDenied(name);
    case pelidor::Error::Corrupt:
    case pelidor::Error::Unsupported:
      return pelidor::mount::NotReiserFs(name);
    default:
      return pelidor::mount::CannotBeRead(name, pelidor::ErrorText(error));
  }
}

std::string VolumeFailure(const pelidor::ByteSource& source, pelidor::Error error) {
  if (error == pelidor::Error::OutOfRange) {
    // The needed size comes from the superblock, so without a readable one the general message is
    // used. The block count is widened before the product: 1048576 blocks of 4096 bytes make
    // 4294967296, one more than 32 bits can hold.
    if (auto sb = pelidor::FindSuperBlock(source)) {
      return pelidor::mount::CutShort(uint64_t{sb->blockCount} * sb->blockSize, source.Size());
    }
  }
  return pelidor::mount::DoesNotOpen(pelidor::ErrorText(error));
}

// The exit status is 2 for a bad command line, 1 for what Fail reports, 0 for help, version and
// list, and otherwise what Serve returns.
int Run(int argc, char** argv) {
  auto parsed = pelidor::mount::ParseCommandLine(argc, argv);
  if (auto* error = std::get_if<std::string>(&parsed)) {
    std::fprintf(stderr, "pelidor-mount: %s\n%s", error->c_str(), pelidor::mount::kUsage);
    return 2;
  }
  const auto& line = std::get<pelidor::mount::CommandLine>(parsed);
  if (line.help) {
    std::fputs(pelidor::mount::kUsage, stdout);
    std::fputs(pelidor::mount::kHelp, stdout);
    return 0;
  }
  if (line.version) {
    std::printf("pelidor-mount %s\n", PELIDOR_VERSION);
    return 0;
  }
  std::optional<pelidor::PlaceMapfile> mapfile;
  std::string mapfileError;
  // A mapfile named on the command line wins: the environment is asked only without one. A failure
  // in either ends the run instead of going on without the map.
  if (!line.mapfile.empty()) {
    auto map = pelidor::RescueMap::Load(line.mapfile, &mapfileError);
    if (!map) return Fail(mapfileError);
    mapfile = pelidor::PlaceMapfile{std::make_shared<const pelidor::RescueMap>(std::move(*map)), ""};
  } else if (auto found = pelidor::MapfileFromEnvironment(&mapfileError)) {
    mapfile = std::move(*found);
  } else {
    return Fail(mapfileError);
  }
  const pelidor::PlaceMapfile* mapped = mapfile ? &*mapfile : nullptr;
  // Names go to standard output and places that cannot be opened to standard error; such a place
  // leaves the exit status at 0.
  if (line.list) {
    pelidor::DetectPartitions([](const std::string& name) { std::printf("%s\n", name.c_str()); },
                              [](const std::string& place, pelidor::Error why) {
                                Fail(pelidor::mount::CannotBeOpened(place, pelidor::ErrorText(why)));
                              },
                              mapped);
    return 0;
  }
  if (auto problem = pelidor::mount::MountPointProblem(line.mountPoint)) return Fail(*problem);
  if (auto problem = pelidor::mount::FuseDeviceProblem()) return Fail(*problem);

  auto partition = pelidor::OpenPartition(line.name, mapped);
  if (!partition) return Fail(OpenFailure(line.name, partition.error(), mapped));
  const pelidor::SourcePtr source = partition->source;
  pelidor::VolumeOptions options = pelidor::VolumeOptions::FromEnvironment();
  // The option can only switch salvage on; without it, what the environment chose stands.
  if (line.salvage) options.salvage = true;
  auto volume = pelidor::Volume::Open(source, options);
  if (!volume) {
    std::string why = line.name + ": " + VolumeFailure(*source, volume.error());
    // The hint is for damage only, and is left out when salvage was already on.
    if (!options.salvage && volume.error() == pelidor::Error::Corrupt) why += "; " + pelidor::mount::kSalvageHint;
    return Fail(why);
  }
  if (auto journal = pelidor::ReplayReportLine((*volume)->Replay())) std::fprintf(stderr, "%s\n", journal->c_str());
  for (const std::string& text : pelidor::SalvageReportLines((*volume)->Salvage()))
    std::fprintf(stderr, "%s\n", text.c_str());
  auto root = (*volume)->Lookup("/");
  if (!root) return Fail(pelidor::mount::RootDoesNotOpen(line.name, pelidor::ErrorText(root.error())));

  char resolved[PATH_MAX];
  if (realpath(line.mountPoint.c_str(), resolved) == nullptr) return Fail(pelidor::mount::NoSuchDirectory(line.mountPoint));
  // The context refers to the volume without owning it; declared later, it is destroyed first.
  pelidor::mount::MountContext context(**volume, *root, resolved, pelidor::mount::AheadOptions::For(options));
  // Set before Serve, since Init reads it when it settles ACLs with the kernel.
  context.enforceAcls = line.acl;
  return pelidor::mount::Serve(context, line);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
}
