/*
 * Finds the objects no path from the root reaches, and reads directories whose items have gaps.
 * PlaceOrphans scans the surviving listings through ScanSalvagedDirectory, keeps their entries as
 * edges, walks from the root along those that make a parent, and places what the walk misses. The
 * scan runs on ResumePastLostSpans, which repeats a caller's pass from beyond each gap.
 */
#include "fs/salvage_view/lost_found.h"

#include <algorithm>
#include <deque>
#include <map>
#include <set>
#include <unordered_map>

#include "format/layout.h"
#include "format/path_names.h"
#include "fs/attributes.h"
#include "fs/directory.h"
#include "salvage/salvage_report.h"

namespace pelidor {
namespace {

struct Edge {
  ObjectKey from;
  ObjectKey to;
  std::string name;
};

}  // namespace

// Each turn runs one pass and, if that ends in Corrupt, asks the index for the next surviving item
// past the last entry visited. The cookie grows with every turn, so the loop ends. A visitor's
// stop is success even after a skipped span.
Status ResumePastLostSpans(const Node& index, const ObjectKey& dir, uint64_t cookie, const DirectoryPass& pass) {
  bool skipped = false;
  for (;;) {
    uint64_t last = cookie;
    bool stopped = false;
    Status scan = pass(cookie, last, stopped);
    if (stopped) return {};
    if (scan) return skipped ? Status(Error::Corrupt) : scan;
    if (scan.error() != Error::Corrupt) return scan;
    std::optional<Key> next = PastLostSpan(index, Key{dir.dirId, dir.objectId, last + 1, ItemType::Directory});
    // An item no further than last + 1 would start the next pass where this one failed. With last
    // 500 and an item at 900 the scan resumes from cookie 899, since a pass gives the entries
    // after its cookie.
    if (!next || !next->SameObject(dir.dirId, dir.objectId) || next->type != ItemType::Directory || next->offset <= last + 1)
      return scan;
    cookie = next->offset - 1;
    skipped = true;
  }
}

Status ScanSalvagedDirectory(const Tree& tree, const Node& index, const ObjectKey& dir, uint64_t cookie,
                             const std::function<bool(const RawEntry&)>& visit) {
  return ResumePastLostSpans(index, dir, cookie, [&](uint64_t from, uint64_t& last, bool& stopped) {
    return ScanDirectory(tree, dir, from, [&](const RawEntry& entry) {
      last = entry.cookie;
      if (visit(entry)) return true;
      stopped = true;
      return false;
    });
  });
}

LostFound PlaceOrphans(const Tree& tree, const Node& index, const std::vector<SalvagedObject>& objects) {
  std::unordered_map<ObjectKey, const SalvagedObject*> stat;  // objects with stat data
  for (const SalvagedObject& object : objects)
    if (object.hasStat) stat.emplace(object.key, &object);
  auto isDirectory = [&](ObjectKey key) {
    if (key == kRootKey) return true;  // stands even without its stat data
    auto it = stat.find(key);
    return it != stat.end() && IsDirectoryMode(it->second->mode);
  };

  // Every surviving listing, in key order; a damaged item ends its
  // directory's entries where the sound ones end.
  std::vector<Edge> edges;
  std::unordered_map<ObjectKey, ObjectKey> dotDot;
  std::set<std::string> rootNames;
  ObjectKey privateRoot;  // none while {0, 0}
  for (const SalvagedObject& object : objects) {
    if (!object.hasDirectoryItems) continue;
    const ObjectKey from = object.key;
    (void)ScanSalvagedDirectory(tree, index, object.key, 0, [&](const RawEntry& entry) {
      if (entry.cookie == disk::kDotDotOffset) dotDot.emplace(from, entry.target);
      if (entry.cookie <= disk::kDotDotOffset) return true;
      if (object.key == kRootKey) {
        rootNames.emplace(entry.name);
        if (IsPrivateRoot(object.key, entry.name)) privateRoot = entry.target;
      }
      edges.push_back({from, entry.target, std::string(entry.name)});
      return true;
    });
  }

  // Which edges make a parent.
  auto parents = [&](const Edge& e) {
    // A file may have several parents, each a directory that lists it. A directory has at most the
    // one its ".." agrees with, and none when its ".." was lost.
    if (!isDirectory(e.from) || e.to == kRootKey) return false;
    if (!isDirectory(e.to)) return true;
    auto up = dotDot.find(e.to);
    return up != dotDot.end() && up->second == e.from;
  };
  std::unordered_map<ObjectKey, std::vector<size_t>> children;
  std::set<ObjectKey> listed;
  for (size_t i = 0; i < edges.size(); ++i) {
    if (!parents(edges[i])) continue;
    children[edges[i].from].push_back(i);
    listed.insert(edges[i].to);
  }

  std::set<ObjectKey> reached;
  std::deque<ObjectKey> queue;
  auto reach = [&](ObjectKey key) {
    if (reached.insert(key).second) queue.push_back(key);
  };
  auto drain = [&] {
    while (!queue.empty()) {
      const ObjectKey key = queue.front();
      queue.pop_front();
      auto it = children.find(key);
      if (it == children.end()) continue;
      for (size_t e : it->second)
        if (stat.count(edges[e].to) != 0) reach(edges[e].to);
    }
  };
  reach(kRootKey);
  // Reached directly, since its edge from the root counts only if its ".." survived; without that
  // its contents could be placed in view.
  if (privateRoot != ObjectKey{}) reach(privateRoot);  // hidden with all it holds
  drain();

  std::vector<ObjectKey> order;
  for (const SalvagedObject& object : objects)
    if (object.hasStat) order.push_back(object.key);
  std::vector<ObjectKey> placed;
  // First the objects nothing lists, then (for rings of directories that
  // list only each other) the lowest left over, until all are reached.
  for (ObjectKey key : order) {
    // An unlisted object is the top of a lost subtree. If lost directory 50 lists file 40, only 50
    // is placed here and the drain below reaches 40; plain key order would place 40 on its own as
    // well.
    if (reached.count(key) == 0 && listed.count(key) == 0) {
      placed.push_back(key);
      reach(key);
    }
  }
  drain();
  for (ObjectKey key : order) {
    if (reached.count(key) != 0) continue;
    placed.push_back(key);
    reach(key);
    // Drained after each one, so that of two directories that list each other only the first is
    // placed.
    drain();
  }
  std::sort(placed.begin(), placed.end());

  // A name from the first listing of each placed object.
  std::unordered_map<ObjectKey, const std::string*> names;
  // Edges that make no parent count here too: a directory whose ".." disagrees still gets the name
  // it was listed under. The first edge wins.
  for (const Edge& e : edges) names.emplace(e.to, &e.name);
  LostFound result;
  for (ObjectKey key : placed) {
    std::string name = std::to_string(key.dirId) + "_" + std::to_string(key.objectId);
    auto it = names.find(key);
    // A listed name too long for the suffix is cut; one that is no path
    // component otherwise gives none.
    const NameFault fault = it != names.end() ? PathComponentFault(*it->second) : NameFault::Empty;
    if (fault == NameFault::None || fault == NameFault::TooLong) {
      std::string suffix = "-" + *it->second;
      // Only the suffix is cut; the key in front stays whole, which keeps the names distinct.
      if (name.size() + suffix.size() > kMaxNameLength) suffix.resize(kMaxNameLength - name.size());
      name += suffix;
    }
    result.entries.push_back({std::move(name), key});
  }
  result.name = std::string(kLostFoundName);
  for (int n = 2; rootNames.count(result.name) != 0; ++n) {
    result.name = std::string(kLostFoundName) + "-" + std::to_string(n);
    result.renamed = true;
  }
  return result;
}

}  // namespace pelidor
