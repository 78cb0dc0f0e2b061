// The depth-first walk under copy and tar. Names come from the disk and are
// outside input: the walk hands on only names that are safe to create
// inside a destination, each refused one under the name StoredNames gives
// it (and reported as renamed).
#pragma once

#include <string>

#include "fs/volume.h"

namespace pelidor::tool {

class TreeVisitor {
 public:
  virtual ~TreeVisitor() = default;
  // `path` is relative to the walk's start ("" for the start itself, else
  // "etc/fstab"); `name` its last component. A false return from
  // EnterDirectory passes over the directory's contents (and its Leave).
  virtual bool EnterDirectory(const std::string& path, const std::string& name, const ObjectStat& dir) = 0;
  virtual void LeaveDirectory(const std::string& path, const ObjectStat& dir) = 0;
  virtual void Object(const std::string& path, const std::string& name, const ObjectStat& object) = 0;
  // A failure found by the walk itself (damaged entry or listing).
  virtual void Refused(const std::string& path, const std::string& why) = 0;
  // Comes before the entry `path` (its stored name) whose name on the disk,
  // `diskName`, was refused (`diskPath` holds it): the disk is damaged there.
  virtual void Renamed(const std::string& diskPath, const std::string& path, const std::string& diskName) = 0;
  // True once the visitor wants no more (destination full, interrupted).
  virtual bool Stopped() const = 0;
};

// Walks `start`, found at `startPath` on the volume: a directory with all
// that is under it, or one other object (then named by its last
// component, or `fallbackName` when the path has none).
//
// Renamed (format/stored_names.h): a name that is empty or holds '/' or
// NUL; "." or ".." other than as a directory's first two entries; a name
// that occurs twice in one directory (the first keeps it). Refused, never
// handed on: an entry whose object cannot be read; a directory that does
// not name its parent as its ".." (a loop); directories nested deeper than
// 1,024 levels.
void Walk(const Volume& volume, const std::string& startPath, const ObjectStat& start, TreeVisitor& visitor);

// How deep the walk (and ls -R) enters directories.
inline constexpr int kMaxWalkDepth = 1024;

// A relative path as a message shows it: control characters escaped.
std::string Shown(const std::string& path);

}  // namespace pelidor::tool
