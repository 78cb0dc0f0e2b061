// pelidor-mount: a ReiserFS partition, read-only, as a FUSE file system.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <variant>

#include "command_line.h"
#include "discovery/detect.h"
#include "fs/volume.h"
#include "operations.h"
#include "preflight.h"
#include "session.h"

namespace {

int Fail(const std::string& message) {
  std::fprintf(stderr, "pelidor-mount: %s\n", message.c_str());
  return 1;
}

std::string OpenFailure(const std::string& name, pelidor::Error error) {
  switch (error) {
    case pelidor::Error::NotFound:
      return name + ": no such partition (pelidor-mount --list shows the names found)";
    case pelidor::Error::Corrupt:
    case pelidor::Error::Unsupported:
      return name + ": not a ReiserFS partition";
    default:
      return name + ": cannot be read: " + pelidor::ErrorText(error);
  }
}

int Run(int argc, char** argv) {
  auto parsed = pelidor::mount::ParseCommandLine(argc, argv);
  if (auto* error = std::get_if<std::string>(&parsed)) {
    std::fprintf(stderr, "pelidor-mount: %s\n%s", error->c_str(), pelidor::mount::kUsage);
    return 2;
  }
  const auto& line = std::get<pelidor::mount::CommandLine>(parsed);
  if (line.help) {
    std::fputs(pelidor::mount::kUsage, stdout);
    return 0;
  }
  if (line.list) {
    pelidor::DetectPartitions([](const std::string& name) { std::printf("%s\n", name.c_str()); });
    return 0;
  }
  if (auto problem = pelidor::mount::MountPointProblem(line.mountPoint)) return Fail(*problem);
  if (auto problem = pelidor::mount::FuseDeviceProblem()) return Fail(*problem);

  auto partition = pelidor::OpenPartitionByName(line.name);
  if (!partition) return Fail(OpenFailure(line.name, partition.error()));
  auto volume = pelidor::Volume::Open(std::move(*partition), pelidor::VolumeOptions::FromEnvironment());
  if (!volume) return Fail(line.name + ": the partition does not open: " + pelidor::ErrorText(volume.error()));
  auto root = (*volume)->Lookup("/");
  if (!root) return Fail(line.name + ": the root directory does not open: " + pelidor::ErrorText(root.error()));

  char resolved[PATH_MAX];
  if (realpath(line.mountPoint.c_str(), resolved) == nullptr) return Fail(line.mountPoint + ": no such directory");
  pelidor::mount::MountContext context(**volume, *root, resolved);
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
