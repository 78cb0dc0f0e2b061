// A map of a sound image's live tree: where the super block, the tree nodes,
// their items and directory entries lie, as image byte positions. For tools
// that pick bytes out of the fixture images (the fuzz seeds, the damage the
// corruption tests apply). It is written apart from the library on purpose,
// so that a test does not find its targets with the code it tests; it trusts
// the image and is no reader (no hashes, no file assembly, no journal).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "io/byte_source.h"

namespace pelidor::fuzz {

enum ItemType : uint32_t { kStat = 0, kIndirect = 1, kDirect = 2, kDirectory = 3, kAny = 15, kBadType = 99 };

struct MapKey {
  uint32_t dirId = 0;
  uint32_t objectId = 0;
  uint64_t offset = 0;
  uint32_t type = 0;  // normalised, see ItemType
};

struct MapItem {
  MapKey key;
  uint16_t count = 0;
  uint16_t length = 0;
  uint16_t location = 0;
  uint16_t version = 0;
  uint32_t leaf = 0;   // block
  uint16_t index = 0;  // within the leaf
  uint64_t headAt = 0; // image byte of the item head
  uint64_t bodyAt = 0; // image byte of the body
};

struct MapEntry {
  uint32_t offset = 0;
  uint32_t dirId = 0;
  uint32_t objectId = 0;
  uint16_t location = 0;
  uint16_t state = 0;
  uint64_t headAt = 0;  // image byte of the entry head
  std::string name;     // up to the first NUL of its span
};

struct MapNode {
  uint32_t block = 0;
  uint16_t level = 0;
  uint16_t count = 0;
  uint32_t parent = 0;  // 0 for the root
  uint16_t slot = 0;    // child index in the parent
  std::vector<uint32_t> children;
  std::vector<MapKey> keys;  // internal nodes
};

class ImageMap {
 public:
  // Nullopt unless the super block and every node on the way are readable.
  static std::optional<ImageMap> Load(SourcePtr partition);

  uint32_t blockSize = 0;
  uint32_t blockCount = 0;
  uint32_t rootBlock = 0;
  uint16_t treeHeight = 0;
  uint32_t journalFirst = 0;
  uint32_t journalSize = 0;
  uint64_t superAt = 65536;  // image byte of the super block (8192 in the old layout)

  const std::vector<MapNode>& nodes() const { return nodes_; }  // depth first, children left to right
  const std::vector<MapItem>& items() const { return items_; }  // every leaf item, in key order
  const MapNode* Node(uint32_t block) const;
  // Items of one object, in key order; `type` kAny takes every type.
  std::vector<MapItem> ItemsOf(uint32_t dirId, uint32_t objectId, uint32_t type = kAny) const;
  std::vector<MapEntry> Entries(const MapItem& directoryItem) const;
  // Every entry of directory (dirId, objectId), over all its items.
  std::vector<MapEntry> EntriesOf(uint32_t dirId, uint32_t objectId) const;
  // The object a '/'-separated path names, by comparing names (no hash);
  // the root is (1, 2).
  std::optional<std::pair<uint32_t, uint32_t>> Resolve(const std::string& path) const;
  uint64_t BlockAt(uint32_t block) const { return static_cast<uint64_t>(block) * blockSize; }
  std::vector<uint8_t> Read(uint64_t at, size_t length) const;

 private:
  SourcePtr source_;
  std::vector<MapNode> nodes_;
  std::vector<MapItem> items_;
};

}  // namespace pelidor::fuzz
