// The fixture images the corruption cases damage, and where their parts
// lie (found with the independent map in fuzz/tools, never with the
// library under test). A locator that cannot find its target throws, so a
// changed fixture fails loudly instead of damaging the wrong bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "io/byte_source.h"
#include "manifest.h"
#include "patched_source.h"
#include "tools/image_map.h"

namespace pelidor::test {

struct JournalTransaction {
  uint32_t id = 0;
  uint32_t descriptionBlock = 0;  // file-system block numbers
  uint32_t length = 0;
  uint32_t commitBlock = 0;
  std::vector<uint32_t> homes;  // real block of each logged block
};

struct FixtureImage {
  std::string name;
  SourcePtr source;
  fuzz::ImageMap map;
  std::vector<ManifestEntry> manifest;
  std::vector<JournalTransaction> journal;  // from <image>.journal, when there is one

  std::string ShaOf(const std::string& path) const;

  // Byte positions, all from the start of the partition.
  uint64_t Super(size_t field) const { return map.superAt + field; }
  uint64_t Block(uint32_t block) const { return map.BlockAt(block); }
  uint64_t JournalHeader() const { return map.BlockAt(map.journalFirst + map.journalSize); }
  // Internal node `block`: key i, child pointer i.
  uint64_t InternalKey(uint32_t block, size_t i) const;
  uint64_t ChildPointer(uint32_t block, size_t i) const;
  const fuzz::MapNode& Node(uint32_t block) const;
  const fuzz::MapNode& Root() const { return Node(map.rootBlock); }
  // The leaf that holds the stat data of `path`.
  uint32_t LeafOf(const std::string& path) const;
  // The n-th item of `type` of the object at `path`.
  fuzz::MapItem Item(const std::string& path, uint32_t type, size_t n = 0) const;
  // The n-th item of leaf `block`.
  fuzz::MapItem ItemAt(uint32_t block, size_t n) const;
  // The entry called `name` in directory `dir`, and the item it is in.
  fuzz::MapEntry Entry(const std::string& dir, const std::string& name, fuzz::MapItem* item = nullptr) const;
  std::pair<uint32_t, uint32_t> Key(const std::string& path) const;
  // The journal block that holds the newest copy of `home`.
  uint32_t NewestLogCopy(uint32_t home) const;
};

// Loaded once per process: "sample", "collide-r5", "shapes-3.6", "shapes-3.5", "notail-3.6",
// "tea-3.6", "dir100k",
// "journal-small", "xattr-3.6", "layout-4k", "layout-1k" (3.6
// at 4 KiB and 1 KiB blocks: files with holes, grown, written far out),
// "mbr-p5" (the 3.5 partition 5 of disk-mbr) and "bs1024" (1 KiB blocks,
// the root and lost+found; no manifest).
const FixtureImage& Fixture(const std::string& name);

}  // namespace pelidor::test
