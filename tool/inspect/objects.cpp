// pelidor stat, cat and readlink: one object at a time.
#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"
#include "disk/open.h"
#include "output.h"
#include "text.h"

namespace pelidor::tool {
namespace {

std::string Octal(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%o", value);
  return text;
}

// Copies a regular file's bytes to standard output; false after a message.
bool CatOne(const Volume& volume, const std::string& path) {
  auto file = LookupOrComplain(volume, path);
  if (!file) return false;
  if (!file->IsRegular()) {
    Complain(path, file->IsDirectory() ? "is a directory" : "not a regular file");
    return false;
  }
  std::vector<uint8_t> buffer(1u << 20);
  uint64_t offset = 0;
  while (offset < file->size) {
    auto n = volume.ReadFile(*file, offset, buffer.data(), buffer.size());
    if (!n) {
      Complain(path, DiskErrorText(n.error()) + " at byte " + std::to_string(offset));
      return false;
    }
    if (*n == 0) {
      Complain(path, "damaged: the file ends at byte " + std::to_string(offset) + " of " + std::to_string(file->size));
      return false;
    }
    if (!Out(std::string_view(reinterpret_cast<const char*>(buffer.data()), *n))) return false;
    offset += *n;
  }
  return true;
}

}  // namespace

int RunStat(const CommandLine& line) {
  auto opened = OpenNamed(line.operands[0], line);
  if (!opened) return kFailed;
  const Volume& volume = *opened->volume;
  const std::string& path = line.operands[1];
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
      Complain(path, "link target: " + DiskErrorText(target.error()));
      status = kFailed;
    }
  }
  t += "access: " + FullTime(s.atime) + "\n";
  t += "modify: " + FullTime(s.mtime) + "\n";
  t += "change: " + FullTime(s.ctime) + "\n";
  t += std::string("stat data: ") + (s.v2 ? "3.6" : "3.5") + " form\n";
  return Out(t) ? status : kFailed;
}

int RunCat(const CommandLine& line) {
  auto opened = OpenNamed(line.operands[0], line);
  if (!opened) return kFailed;
  BinaryStdout();
  int status = kDone;
  for (size_t i = 1; i < line.operands.size(); ++i)
    if (!CatOne(*opened->volume, line.operands[i])) status = kFailed;
  return status;
}

int RunReadlink(const CommandLine& line) {
  auto opened = OpenNamed(line.operands[0], line);
  if (!opened) return kFailed;
  const std::string& path = line.operands[1];
  auto object = LookupOrComplain(*opened->volume, path);
  if (!object) return kFailed;
  if (!object->IsSymlink()) {
    Complain(path, "not a symbolic link");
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
