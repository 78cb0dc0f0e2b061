// Directory items: their entries decoded and checked, a directory read in
// cookie order across items and leaves, and a name found by its hash.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "core/result.h"
#include "format/hash.h"
#include "format/object.h"
#include "tree/tree.h"

namespace pelidor {

struct RawEntry {
  uint32_t cookie = 0;     // the entry's offset: hash | generation; 1 = ".", 2 = ".."
  ObjectKey target;        // the object the entry names
  std::string_view name;   // valid during the callback only
};

// Calls `visit` for each visible entry of directory `dir` whose cookie is
// greater than `cookie`, in cookie order, until it returns false. Damage is
// passed over, never ends the scan: an item whose entry heads or names
// leave it, whose cookies do not strictly grow (within an item and across
// items alike) or that announces no entry; an item of `dir` whose type word
// names no item type; a node of the tree that cannot be read (the scan goes
// on at the next key the node above it gives). The first failure met is
// returned after every entry that could be reached was visited (Corrupt,
// Io, ...); FindEntry reads items by the same rule.
Status ScanDirectory(const Tree& tree, const ObjectKey& dir, uint64_t cookie,
                     const std::function<bool(const RawEntry&)>& visit);

struct FoundEntry {
  ObjectKey target;
  uint32_t cookie = 0;
};

// Finds `name` in directory `dir`: with a known hash only the entries of
// that hash (every generation) are compared; with an unknown one, all. A
// name found is found whatever damage lies elsewhere; a name not found
// where damage was met is that failure, not NotFound.
Result<FoundEntry> FindEntry(const Tree& tree, HashCode hash, const ObjectKey& dir, std::string_view name);

// The parent rule: a directory is entered only through the one directory
// its ".." names, so that an entry of a damaged disk that points up or
// sideways cannot make the tree a graph. Loop when `sub` names another
// parent or none; Io and damage met on the way as they are.
Status CheckParent(const Tree& tree, HashCode hash, const ObjectKey& sub, const ObjectKey& parent);

}  // namespace pelidor
