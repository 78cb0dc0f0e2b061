// Salvage's virtual directory in the root: the objects the indexed leaves
// hold whose parent cannot be found or does not list them, each under its
// key and the name a surviving listing gives it.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "format/hash.h"
#include "format/object.h"
#include "fs/directory.h"
#include "salvage/salvage_index.h"
#include "tree/tree.h"

namespace pelidor {

struct LostFound {
  std::string name;      // "lost+found-salvaged", or "-2" and on when the root holds that
  bool renamed = false;
  struct Entry {
    std::string name;    // "DIRID_OBJECTID" or "DIRID_OBJECTID-NAME"
    ObjectKey key;
  };
  std::vector<Entry> entries;  // in key order
};

// A directory counts as the parent of an object when it has stat data and
// lists it (and, for a directory, is the one its ".." names). Objects
// reached neither from the root nor from an object placed already are
// placed, lowest key first, until every object with stat data is reached
// once. What lies under the root's .reiserfs_priv stays hidden.
LostFound PlaceOrphans(const Tree& tree, const Node& index, const std::vector<SalvagedObject>& objects);

// One pass over a directory's entries from `from`: `last` the cookie of
// the last entry visited, `stopped` when the visitor asked to stop.
using DirectoryPass = std::function<Status(uint64_t from, uint64_t& last, bool& stopped)>;

// Runs passes from `cookie` on, each after the lost span the one before
// ended in, for as long as a later item of directory `dir` survived; Corrupt
// at the end when a span was stepped over.
Status ResumePastLostSpans(const Node& index, const ObjectKey& dir, uint64_t cookie, const DirectoryPass& pass);

// ScanDirectory over a salvaged tree: a lost span among the directory's
// items is stepped over to the next item that survived, and the scan then
// ends with Corrupt after every surviving entry was visited.
Status ScanSalvagedDirectory(const Tree& tree, const Node& index, const ObjectKey& dir, uint64_t cookie,
                             const std::function<bool(const RawEntry&)>& visit);

}  // namespace pelidor
