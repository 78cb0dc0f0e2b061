/*
 * Turns what the system says about a path into the short reasons the tool prints for a place it
 * cannot use. Two per-path checks do the work, one for places that refuse to open and one for
 * places that open but are directories or compressed images. The listing of problem places runs
 * both over the places the user named, or probes the machine's devices for refused permission when
 * none are named. Nothing is kept between calls.
 */
#include "disk/place_access.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "discovery/detect.h"
#include "messages.h"

namespace pelidor::tool {
namespace {

// Nullopt has two meanings, "opens" and "does not exist", so a caller that must tell them apart
// calls stat itself.
std::optional<int> OpenErrno(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return errno == ENOENT ? std::nullopt : std::optional<int>(errno);
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd >= 0) {
    close(fd);
    return std::nullopt;
  }
  return errno;
}

}  // namespace

std::optional<std::string> PlaceOpenProblem(const std::string& path) {
  std::optional<int> error = OpenErrno(path);
  struct stat st {};
  // Reached with no error and a failing stat, so the path as written does not exist. The full path
  // is tried first, which lets a file with '#' in its own name be taken as it stands. "a#b.img#2"
  // then falls back to "a#b.img"; "#2" has nothing before the '#' and is not tried.
  if (!error && stat(path.c_str(), &st) != 0) {
    // "disk.img#2": the place is what stands before the last '#'.
    const size_t hash = path.rfind('#');
    if (hash != std::string::npos && hash > 0) error = OpenErrno(path.substr(0, hash));
  }
  if (!error) return std::nullopt;
  if (*error == EACCES || *error == EPERM) return std::string(kPermissionDenied);
  return CannotBeOpened(*error);
}

std::optional<std::string> NotADiskProblem(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return std::nullopt;
  if (S_ISDIR(st.st_mode)) return std::string(kIsDirectory);
  // Devices and pipes are left unread; opening a pipe here could block.
  if (!S_ISREG(st.st_mode)) return std::nullopt;
  unsigned char head[6] = {};
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return std::nullopt;
  const size_t got = std::fread(head, 1, sizeof head, file);
  std::fclose(file);
  struct Magic {
    const char* kind;
    std::string_view bytes;
  };
  // Lengths are given because the xz bytes end in a NUL, and its literal is split so that the '7'
  // is not taken into the hex escape.
  static constexpr Magic kCompressed[] = {
      {"gzip", {"\x1f\x8b", 2}},
      {"xz", {"\xfd" "7zXZ\0", 6}},
      {"bzip2", {"BZh", 3}},
      {"zstd", {"\x28\xb5\x2f\xfd", 4}},
  };
  // Cut to the bytes read: a file shorter than a magic cannot match it.
  const std::string_view start(reinterpret_cast<const char*>(head), got);
  for (const Magic& magic : kCompressed)
    if (start.substr(0, magic.bytes.size()) == magic.bytes)
      return IsCompressed(magic.kind);
  return std::nullopt;
}

std::vector<PlaceProblem> UnopenablePlaces() {
  std::vector<PlaceProblem> problems;
  if (auto places = ListedPlaces()) {
    for (const std::string& place : *places) {
      struct stat st {};
      // A missing place must be caught first, since PlaceOpenProblem gives nullopt for it.
      if (stat(place.c_str(), &st) != 0 && errno == ENOENT) problems.push_back({place, kNoSuchFileOrDevice});
      else if (auto why = PlaceOpenProblem(place)) problems.push_back({place, *why});
      else if (auto notDisk = NotADiskProblem(place)) problems.push_back({place, *notDisk});
    }
    return problems;
  }
#if !defined(_WIN32)
  for (const std::string& device : MachineDevices()) {
    const std::optional<int> problem = OpenErrno(device);
    // Other errors, such as a drive without a medium, are dropped here.
    if (problem && (*problem == EACCES || *problem == EPERM)) problems.push_back({device, kPermissionDenied});
  }
#endif
  return problems;
}

}  // namespace pelidor::tool
