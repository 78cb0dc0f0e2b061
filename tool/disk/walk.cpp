/*
 * Walks a directory tree depth first and hands each entry to a visitor, which does the actual
 * work. Each directory is listed whole and its names are made fit to use together, then its
 * entries are taken in listing order, subdirectories being entered as they come. A bad entry is
 * reported and passed over, and the walk goes on with the next. The visitor can end the walk
 * through Stopped, which is asked before each entry.
 */
#include "disk/walk.h"

#include <string_view>
#include <vector>

#include "disk/entries.h"
#include "messages.h"
#include "format/stored_names.h"
#include "text.h"

namespace pelidor::tool {
namespace {

std::string Child(const std::string& dir, const std::string& name) { return dir.empty() ? name : dir + "/" + name; }

void WalkDirectory(const Volume& volume, const std::string& path, const ObjectStat& dir, int depth,
                   TreeVisitor& visitor) {
  Listing listing = ReadEntries(volume, dir);
  std::vector<std::string_view> names;
  names.reserve(listing.entries.size());
  // These views point into listing.entries, which must stay unchanged while they are in use. The
  // whole directory goes to StoredNames at once, because a repeated name shows only beside the
  // others.
  for (const Entry& e : listing.entries) names.emplace_back(e.name);
  const std::vector<std::string> stored = StoredNames(names);
  names.clear();
  for (size_t i = 0; i < listing.entries.size() && !visitor.Stopped(); ++i) {
    const Entry& e = listing.entries[i];
    const std::string& name = stored[i];
    if (i < 2 && (name == "." || name == "..")) continue;  // the directory's own, kept as they are
    const std::string child = Child(path, name);
    const bool renamed = name != e.name;
    if (renamed) visitor.Renamed(Child(path, e.name), child, e.name);
    if (e.unreadable) {
      visitor.Refused(child, UnreadableText(e));
      continue;
    }
    if (!e.stat.IsDirectory()) {
      visitor.Object(child, name, e.stat);
      continue;
    }
    // The start has depth 0, so directories down to depth 1023 are entered and one at 1024 is
    // refused. This bounds the recursion.
    if (depth + 1 >= kMaxWalkDepth) {
      visitor.Refused(child, NestedTooDeep(kMaxWalkDepth));
      continue;
    }
    // Entered by name: the library refuses a directory whose ".." does not
    // name this one, so a damaged disk cannot turn the walk into a loop. A
    // renamed one has no name to look up by; its ".." is checked here.
    auto sub = renamed ? Result<ObjectStat>(e.stat) : volume.LookupIn(dir, e.name);
    // The lookup may succeed yet find another object than the entry listed; the keys tell. For a
    // renamed entry this always holds, so the parent check below does the work.
    if (!sub || !(sub->key == e.stat.key)) {
      visitor.Refused(child, sub ? kEntryAndNameDiffer : DiskErrorText(sub.error()));
      continue;
    }
    if (renamed && !NamesAsParent(volume, *sub, dir)) {
      visitor.Refused(child, kNotItsParent);
      continue;
    }
    if (visitor.EnterDirectory(child, name, *sub)) {
      WalkDirectory(volume, child, *sub, depth + 1, visitor);
      // Also called when the visitor stopped partway, so each accepted EnterDirectory gets its
      // Leave.
      visitor.LeaveDirectory(child, *sub);
    }
  }
  // Told last: the entries read before the damage have already been handed on.
  if (!listing.status) visitor.Refused(path.empty() ? "." : path, ListingIncomplete(listing.status.error()));
}

}  // namespace

std::string Shown(const std::string& path) { return TerminalSafe(path.empty() ? "." : path); }

void Walk(const Volume& volume, const std::string& startPath, const ObjectStat& start, TreeVisitor& visitor) {
  if (start.IsDirectory()) {
    if (visitor.EnterDirectory("", "", start)) {
      WalkDirectory(volume, "", start, 0, visitor);
      visitor.LeaveDirectory("", start);
    }
    return;
  }
  // "etc/fstab/" loses its trailing slash and becomes "fstab"; a path of slashes alone gives an
  // empty name.
  std::string_view name = startPath;
  while (!name.empty() && name.back() == '/') name.remove_suffix(1);
  name = name.substr(name.rfind('/') == std::string_view::npos ? 0 : name.rfind('/') + 1);
  visitor.Object(std::string(name), std::string(name), start);
}

}  // namespace pelidor::tool
