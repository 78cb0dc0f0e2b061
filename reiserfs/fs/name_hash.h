// The one choice of the hash a partition's names are found by. The super
// block's word is not trusted: the names on disk decide, once, at open, and
// every search by name (paths, the directory indexes, the attribute
// directories under .reiserfs_priv) asks this owner, so that no reader
// goes by a hash the names do not show.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>

#include "format/hash.h"
#include "format/layout.h"
#include "format/object.h"
#include "fs/directory.h"
#include "fs/stat_reader.h"
#include "fs/volume.h"
#include "tree/tree.h"

namespace pelidor {

class NameHash {
 public:
  // Nothing examined: names are searched one by one.
  NameHash() = default;

  // The hash the names show: exactly one of the three matches every name
  // examined ("." and ".." aside), in the root and then breadth first in at
  // most kProbeDirs directories, until a name decides. Damage met on the
  // way only ends the search.
  static NameHash Detect(const Tree& tree, const ObjectKey& root) {
    NameHash hash;
    hash.report_.recorded = tree.super().hash;
    hash.report_.recordedCode = tree.super().hashWord;
    uint8_t candidates = kAll;
    std::deque<ObjectKey> queue{root};
    size_t probed = 0, queued = 1;
    while (!queue.empty() && probed < kProbeDirs && Single(candidates) == HashCode::Unknown && candidates != 0) {
      const ObjectKey dir = queue.front();
      queue.pop_front();
      ++probed;
      (void)ScanDirectory(tree, dir, 0, [&](const RawEntry& entry) {
        if (entry.cookie <= disk::kDotDotOffset || entry.name.empty()) return true;
        candidates &= Matching(entry.name, entry.cookie);
        if (candidates == 0 || Single(candidates) != HashCode::Unknown) return false;
        if (queued < kProbeDirs && !(entry.target == dir)) {
          Result<ObjectStat> stat = ReadStatData(tree, entry.target);
          if (stat && stat->IsDirectory()) {
            queue.push_back(entry.target);
            ++queued;
          }
        }
        return true;
      });
    }
    hash.report_.detected = Single(candidates);
    hash.report_.used = hash.report_.detected;
    return hash;
  }

  // What every search by name goes by (Unknown: name by name).
  HashCode used() const { return report_.used; }
  const HashReport& report() const { return report_; }

 private:
  // Directories whose names the detection examines at most.
  static constexpr size_t kProbeDirs = 16;
  static constexpr std::array<HashCode, 3> kHashes{HashCode::R5, HashCode::Tea, HashCode::Rupasov};
  static constexpr uint8_t kAll = 7;

  // The hashes (a bit each, in kHashes' order) whose offset base for `name`
  // is the base of `cookie`.
  static uint8_t Matching(std::string_view name, uint32_t cookie) {
    uint8_t matches = 0;
    for (size_t i = 0; i < kHashes.size(); ++i)
      if (EntryOffsetBase(kHashes[i], name) == (cookie & kHashMask)) matches |= uint8_t(1u << i);
    return matches;
  }
  static HashCode Single(uint8_t candidates) {
    for (size_t i = 0; i < kHashes.size(); ++i)
      if (candidates == uint8_t(1u << i)) return kHashes[i];
    return HashCode::Unknown;
  }

  HashReport report_;
};

}  // namespace pelidor
