// Everything pelidor-mount tells its user, each on standard error after
// "pelidor-mount: " (Fail), in one place so that the wording stays one.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace pelidor::mount {

// Says `message` on standard error as the mount's own line; 1, the exit
// status of an error.
inline int Fail(const std::string& message) {
  std::fprintf(stderr, "pelidor-mount: %s\n", message.c_str());
  return 1;
}

// The command line (exit status 2, followed by the usage).
inline constexpr const char* kReadOnlyOption = "the mount is read-only; option rw is not accepted";
inline constexpr const char* kMapfileNeedsPath = "option mapfile= needs the path of a mapfile";
inline constexpr const char* kOptionNeedsValue = "option -o needs a value";
inline constexpr const char* kListTakesNoArguments = "--list takes no other arguments";
inline constexpr const char* kExpectedNameAndMountPoint = "expected a partition name and a mount point";
inline std::string UnknownOption(const std::string& option) { return "unknown option " + option; }

// The mount point and the system, checked before anything is opened.
inline std::string NoSuchDirectory(const std::string& path) { return path + ": no such directory"; }
inline std::string NotADirectory(const std::string& path) { return path + ": not a directory"; }
inline std::string StaleMount(const std::string& path) {
  return path + ": busy: a mount whose program has ended (fusermount3 -u " + path + " clears it)";
}
inline std::string AlreadyMounted(const std::string& path) { return path + ": busy: something is already mounted there"; }
inline constexpr const char* kNoFuseDevice =
    "/dev/fuse is missing: this system offers no FUSE (modprobe fuse; in a container, pass the device in)";

// Finding and opening the partition.
inline std::string NoSuchPartitionIn(const std::string& name, const std::string& place, const std::string& found) {
  return name + ": no such partition; " + place + " has " + found;
}
inline std::string NoSuchPartition(const std::string& name) {
  return name + ": no such partition (pelidor-mount --list shows the names found)";
}
inline std::string PermissionDenied(const std::string& name) { return name + ": permission denied"; }
inline std::string NotReiserFs(const std::string& name) { return name + ": not a ReiserFS partition"; }
inline std::string CannotBeRead(const std::string& name, const char* why) { return name + ": cannot be read: " + why; }
inline std::string CannotBeOpened(const std::string& place, const char* why) { return place + ": cannot be opened: " + why; }
inline std::string CutShort(uint64_t needed, uint64_t has) {
  return "cut short: the file system needs " + std::to_string(needed) + " bytes, the place has " + std::to_string(has);
}
inline std::string DoesNotOpen(const char* why) { return std::string("the partition does not open: ") + why; }
// After a normal open found the tree damaged.
inline const std::string kSalvageHint =
    "the tree is damaged; -o salvage (or PELIDOR_SALVAGE=1) serves what a read-only scan of the partition finds";
inline std::string RootDoesNotOpen(const std::string& name, const char* why) {
  return name + ": the root directory does not open: " + why;
}

// Mounting and serving (libfuse's own last message where it left one).
inline constexpr const char* kOutOfMemory = "out of memory";
inline constexpr const char* kOptionsRefused = "the mount options were refused";
inline constexpr const char* kNoSignalHandlers = "cannot install signal handlers";
inline constexpr const char* kMountFailed = "the mount failed";
inline constexpr const char* kEndedWithError = "the mount ended with an error";

}  // namespace pelidor::mount
