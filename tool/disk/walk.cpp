/*
 * Visits a directory tree on the volume depth first and hands each object to a TreeVisitor. Walk
 * either passes a lone object straight on or starts WalkDirectory, which calls itself for each
 * subdirectory it accepts. An entry must pass the checks on its name, duplicates, stat data and
 * depth before the visitor sees it; one that fails goes to Refused and the walk carries on with
 * its siblings.
 */
#include "disk/walk.h"

#include <set>
#include <string_view>

#include "disk/entries.h"
#include "disk/open.h"
#include "text.h"

namespace pelidor::tool {
namespace {

constexpr int kMaxDepth = 1024;

std::string Child(const std::string& dir, const std::string& name) { return dir.empty() ? name : dir + "/" + name; }

// Why a name may not be created, or "" when it may.
std::string NameProblem(const std::string& name) {
  if (name.empty()) return "damaged: an empty name; refused";
  if (name.find('/') != std::string::npos) return "damaged: a name holding '/'; refused";
  if (name.find('\0') != std::string::npos) return "damaged: a name holding a NUL byte; refused";
  return "";
}

void WalkDirectory(const Volume& volume, const std::string& path, const ObjectStat& dir, int depth,
                   TreeVisitor& visitor) {
  Listing listing = ReadEntries(volume, dir);
  // The views point into listing.entries, so that vector must not change while the set is in use.
  std::set<std::string_view> seen;
  bool dot = false, dotdot = false;
  for (size_t i = 0; i < listing.entries.size() && !visitor.Stopped(); ++i) {
    const Entry& e = listing.entries[i];
    if (e.name == "." || e.name == "..") {
      bool& had = e.name == "." ? dot : dotdot;
      // "." and ".." are skipped in either order, but only at index 0 or 1 and once each. A ".."
      // at index 2 is refused, even if none came before it.
      if (i < 2 && !had) {
        had = true;
        continue;
      }
      visitor.Refused(Child(path, e.name), e.name == ".." && had ? "damaged: a second \"..\" entry; refused"
                                                                 : "damaged: a \"" + e.name +
                                                                       "\" entry out of its place; refused");
      continue;
    }
    const std::string child = Child(path, e.name);
    if (const std::string problem = NameProblem(e.name); !problem.empty()) {
      visitor.Refused(path.empty() ? e.name : child, problem);
      continue;
    }
    if (!seen.insert(e.name).second) {
      visitor.Refused(child, "damaged: the name occurs twice in its directory; copied once");
      continue;
    }
    if (e.unreadable) {
      visitor.Refused(child, "damaged: its stat data cannot be read");
      continue;
    }
    if (!e.stat.IsDirectory()) {
      visitor.Object(child, e.name, e.stat);
      continue;
    }
    // The start has depth 0, so the deepest directory entered has depth 1023. This also bounds the
    // recursion.
    if (depth + 1 >= kMaxDepth) {
      visitor.Refused(child, "nested more than 1024 levels deep; not entered");
      continue;
    }
    // Entered by name: the library refuses a directory whose ".." does not
    // name this one, so a damaged disk cannot turn the walk into a loop.
    auto sub = volume.LookupIn(dir, e.name);
    // The listing and the lookup must agree on the key, or the walk would enter a different object
    // from the one listed.
    if (!sub || !(sub->key == e.stat.key)) {
      visitor.Refused(child, sub ? "damaged: the entry and its name lead to different objects"
                                 : DiskErrorText(sub.error()));
      continue;
    }
    if (visitor.EnterDirectory(child, e.name, *sub)) {
      WalkDirectory(volume, child, *sub, depth + 1, visitor);
      visitor.LeaveDirectory(child, *sub);
    }
  }
  // Entries read before the failure have been walked by now; the failure itself is reported last.
  if (!listing.status) visitor.Refused(path.empty() ? "." : path, "listing incomplete: " + DiskErrorText(listing.status.error()));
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
  // "etc/fstab/" gives "fstab": trailing slashes go first, or the last component would come out
  // empty.
  std::string_view name = startPath;
  while (!name.empty() && name.back() == '/') name.remove_suffix(1);
  name = name.substr(name.rfind('/') == std::string_view::npos ? 0 : name.rfind('/') + 1);
  visitor.Object(std::string(name), std::string(name), start);
}

}  // namespace pelidor::tool
