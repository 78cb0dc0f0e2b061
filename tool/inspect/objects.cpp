// pelidor stat, cat and readlink: one object at a time.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "commands.h"
#include "disk/file_data.h"
#include "disk/open.h"
#include "messages.h"
#include "output.h"
#include "text.h"
#include "transfer/interrupt.h"

namespace pelidor::tool {
namespace {

// A 32-bit value has at most 11 octal digits, so 16 characters are enough.
std::string Octal(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%o", value);
  return text;
}

// How the holes of a file reach standard output: written as zeros (a pipe,
// a terminal), skipped by a seek (a regular file, which keeps them as
// holes), or not at all (/dev/null).
enum class HoleWay { Zeros, Seek, Skip };

HoleWay HolesOnStdout() {
#if defined(_WIN32)
  return HoleWay::Zeros;
#else
  struct stat out {}, null {};
  if (fstat(1, &out) != 0) return HoleWay::Zeros;
  if (S_ISCHR(out.st_mode) && stat("/dev/null", &null) == 0 && S_ISCHR(null.st_mode) && out.st_rdev == null.st_rdev)
    return HoleWay::Skip;
  // O_APPEND would put every write at the end, whatever the seek.
  const int flags = fcntl(1, F_GETFL);
  if (S_ISREG(out.st_mode) && flags >= 0 && (flags & O_APPEND) == 0 && lseek(1, 0, SEEK_CUR) >= 0) return HoleWay::Seek;
  return HoleWay::Zeros;
#endif
}

// `length` bytes of hole to standard output; false after a message.
bool Hole([[maybe_unused]] const std::string& path, uint64_t length, HoleWay way, std::vector<uint8_t>& zeros) {
  if (way == HoleWay::Skip || length == 0) return true;
#if !defined(_WIN32)
  if (way == HoleWay::Seek) {
    if (length > INT64_MAX || lseek(1, static_cast<off_t>(length), SEEK_CUR) < 0) {
      Complain(path, CannotHoldOnStdout(length > INT64_MAX ? EFBIG : errno));
      return false;
    }
    return true;
  }
#endif
  std::fill(zeros.begin(), zeros.end(), 0);
  for (uint64_t done = 0; done < length;) {
    if (Interrupted()) return false;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(zeros.size(), length - done));
    if (!Out(std::string_view(reinterpret_cast<const char*>(zeros.data()), n))) return false;
    done += n;
  }
  return true;
}

// Copies a regular file's bytes to standard output; false after a message.
// Only the stretches that may hold data are read: the library's holes, of
// any size, go out as `HolesOnStdout` says.
bool CatOne(const Volume& volume, const std::string& path, HoleWay way) {
  auto file = LookupOrComplain(volume, path);
  if (!file) return false;
  if (!file->IsRegular()) {
    Complain(path, file->IsDirectory() ? kIsDirectory : kNotRegular);
    return false;
  }
  Stretches stretches;
  const Status listed = ListStretches(volume, *file, stretches);
  if (Interrupted()) return false;
  // What reads before damage in the items still goes out, then the damage is told.
  ChunkedReader reader(volume);
  const std::optional<ChunkStop> stop = reader.Read(
      *file, stretches,
      [](uint64_t, const uint8_t* data, size_t length) {
        return Out(std::string_view(reinterpret_cast<const char*>(data), length));
      },
      [&](uint64_t, uint64_t length) { return Hole(path, length, way, reader.Buffer()); });
  if (stop) {
    if (stop->why == ChunkStop::Why::ReadFailed)
      Complain(path, AtByte(stop->error, stop->offset));
    if (stop->why == ChunkStop::Why::EndedEarly)
      Complain(path, FileEndsAtOf(stop->offset, file->size));
    return false;
  }
  const uint64_t at = StretchesEnd(stretches);
  if (!listed) {
    Complain(path, InItemsAfter(listed.error(), at));
    return false;
  }
  if (!Hole(path, file->size - at, way, reader.Buffer())) return false;
#if !defined(_WIN32)
  // A file that ends in a hole: the seek alone does not make it that long.
  struct stat out {};
  if (way == HoleWay::Seek && file->size > at && fstat(1, &out) == 0) {
    const off_t end = lseek(1, 0, SEEK_CUR);
    if (end < 0 || (out.st_size < end && ftruncate(1, end) != 0)) {
      Complain(path, CannotHoldOnStdout(errno));
      return false;
    }
  }
#endif
  return true;
}

}  // namespace

int RunStat(const ReadOptions& options, const Operands& operands) {
  auto opened = OpenNamed(operands[0], options);
  if (!opened) return kFailed;
  const Volume& volume = *opened->volume;
  const std::string& path = operands[1];
  auto object = LookupOrComplain(volume, path);
  if (!object) return kFailed;
  const ObjectStat& s = *object;
  std::string t = "  path: " + (IsTerminal(1) ? TerminalSafe(path) : path) + "\n";
  t += std::string("  type: ") + TypeWord(s.mode) + "\n";
  t += "  mode: " + Octal(s.mode & 07777u) + " (" + ModeString(s.mode) + ")\n";
  t += "  size: " + std::to_string(s.size) + "\n";
  t += "blocks: " + std::to_string(s.blocks) + " (512-byte sectors)\n";
  t += " links: " + std::to_string(s.nlink) + "\n";
  t += "   uid: " + std::to_string(s.uid) + "\n";
  t += "   gid: " + std::to_string(s.gid) + "\n";
  t += " inode: " + std::to_string(s.key.objectId) + " (key " + std::to_string(s.key.dirId) + " " +
       std::to_string(s.key.objectId) + ")\n";
  if (s.IsDevice()) {
    t += "device: " + std::to_string(DeviceMajor(s.rdev)) + ", " + std::to_string(DeviceMinor(s.rdev)) + "\n";
  }
  int status = kDone;
  if (s.IsSymlink()) {
    auto target = volume.ReadLink(s);
    if (target) {
      t += "target: " + (IsTerminal(1) ? TerminalSafe(*target) : *target) + "\n";
    } else {
      Complain(path, LinkTargetProblem(target.error()));
      status = kFailed;
    }
  }
  t += "access: " + FullTime(s.atime) + "\n";
  t += "modify: " + FullTime(s.mtime) + "\n";
  t += "change: " + FullTime(s.ctime) + "\n";
  t += std::string("stat data: ") + (s.v2 ? "3.6" : "3.5") + " form\n";
  return Out(t) ? status : kFailed;
}

int RunCat(const ReadOptions& options, const Operands& operands) {
  auto opened = OpenNamed(operands[0], options);
  if (!opened) return kFailed;
  BinaryStdout();
  CatchInterrupts();
  const HoleWay way = HolesOnStdout();
  int status = kDone;
  for (size_t i = 1; i < operands.size() && !Interrupted(); ++i)
    if (!CatOne(*opened->volume, operands[i], way)) status = kFailed;
  if (Interrupted()) {
    Complain(kInterrupted);
    return InterruptedStatus();
  }
  return status;
}

int RunReadlink(const ReadOptions& options, const Operands& operands) {
  auto opened = OpenNamed(operands[0], options);
  if (!opened) return kFailed;
  const std::string& path = operands[1];
  auto object = LookupOrComplain(*opened->volume, path);
  if (!object) return kFailed;
  if (!object->IsSymlink()) {
    Complain(path, kNotSymlink);
    return kFailed;
  }
  auto target = opened->volume->ReadLink(*object);
  if (!target) {
    Complain(path, DiskErrorText(target.error()));
    return kFailed;
  }
  return Out(*target + "\n") ? kDone : kFailed;
}

}  // namespace pelidor::tool
