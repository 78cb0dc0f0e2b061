/*
 * Maps a ReiserFS image by parsing it directly from its bytes. Load finds the super block, walks
 * the tree from the root and records each node and item with its place in the image; it gives up
 * with nullopt on the first block that cannot be read or does not fit. The queries then scan those
 * lists linearly, and Entries goes back to the source for an item's body. Resolve follows a path
 * by repeated directory lookups on top of them.
 */
#include "image_map.h"

#include <cstring>

#include "core/endian.h"

namespace pelidor::fuzz {
namespace {

// Brings the v1 codes to the type constants used for v2 keys, so that callers compare one set of
// values whatever the key's format.
uint32_t NormaliseV1(uint32_t uniqueness) {
  switch (uniqueness) {
    case 0: return kStat;
    case 0xFFFFFFFEu: return kIndirect;
    case 0xFFFFFFFFu: return kDirect;
    case 500: return kDirectory;
    case 555: return kAny;
    default: return kBadType;
  }
}

// version 0 = v1, 1 = v2, anything else (internal keys): by the top nibble.
MapKey DecodeKey(const uint8_t* p, int version) {
  MapKey key;
  key.dirId = Le32(p);
  key.objectId = Le32(p + 4);
  const uint64_t tail = Le64(p + 8);
  // The known v1 codes have a top nibble of 0 (0, 500, 555) or 15 (0xFFFFFFFE, 0xFFFFFFFF), so
  // these two mean v1. A tail of 0x2000000000001001 has nibble 2 and decodes as v2: type 2, offset
  // 0x1001.
  if (version < 0 || version > 1) {
    const uint64_t nibble = tail >> 60;
    version = (nibble == 0 || nibble == 15) ? 0 : 1;
  }
  if (version == 0) {
    key.offset = Le32(p + 8);
    key.type = NormaliseV1(Le32(p + 12));
  } else {
    key.offset = tail & ((uint64_t{1} << 60) - 1);
    const uint32_t type = static_cast<uint32_t>(tail >> 60);
    key.type = type <= 3 || type == 15 ? type : kBadType;
  }
  return key;
}

}  // namespace

// A failed read gives an empty vector, which is how callers detect it.
std::vector<uint8_t> ImageMap::Read(uint64_t at, size_t length) const {
  std::vector<uint8_t> bytes(length);
  if (!source_->ReadAt(at, bytes.data(), length)) bytes.clear();
  return bytes;
}

std::optional<ImageMap> ImageMap::Load(SourcePtr partition) {
  ImageMap map;
  map.source_ = std::move(partition);
  // 64 KiB, else the old 3.5 place at 8 KiB.
  std::vector<uint8_t> sb;
  for (uint64_t at : {uint64_t{65536}, uint64_t{8192}}) {
    sb = map.Read(at, 204);
    map.superAt = at;
    if (!sb.empty() && std::memcmp(sb.data() + 52, "ReIsEr", 6) == 0) break;
    // Clearing after a mismatch lets the check below the loop tell "no magic at either place" from
    // a match.
    sb.clear();
  }
  if (sb.empty()) return std::nullopt;
  map.blockCount = Le32(&sb[0]);
  map.rootBlock = Le32(&sb[8]);
  map.journalFirst = Le32(&sb[12]);
  map.journalSize = Le32(&sb[20]);
  map.blockSize = Le16(&sb[44]);
  map.treeHeight = Le16(&sb[68]);
  // At least 512 bytes per block also keeps the 24-byte node header read below within the buffer.
  if (map.blockSize < 512 || map.treeHeight < 2 || map.treeHeight > 8) return std::nullopt;

  struct Visit {
    uint32_t block;
    uint32_t parent;
    uint16_t slot;
    uint16_t level;
  };
  // Leaves are level 1, so the root is at height - 1; with height 2 the root is itself a leaf.
  // Each child is expected one level lower, which ends every descent even if pointers form a loop.
  std::vector<Visit> stack{{map.rootBlock, 0, 0, static_cast<uint16_t>(map.treeHeight - 1)}};
  while (!stack.empty()) {
    const Visit visit = stack.back();
    stack.pop_back();
    const std::vector<uint8_t> block = map.Read(map.BlockAt(visit.block), map.blockSize);
    if (block.empty()) return std::nullopt;
    MapNode node;
    node.block = visit.block;
    node.parent = visit.parent;
    node.slot = visit.slot;
    node.level = Le16(&block[0]);
    node.count = Le16(&block[2]);
    if (node.level != visit.level) return std::nullopt;
    if (node.level > 1) {
      const size_t n = node.count;
      // A 24-byte header, n keys of 16 bytes and n + 1 pointers of 8 bytes must fit. A 4096-byte
      // block holds up to 169 keys (4088 bytes); 170 would need 4112.
      if (24 + 16 * n + 8 * (n + 1) > map.blockSize) return std::nullopt;
      for (size_t i = 0; i < n; ++i) node.keys.push_back(DecodeKey(&block[24 + 16 * i], -1));
      for (size_t i = 0; i <= n; ++i) node.children.push_back(Le32(&block[24 + 16 * n + 8 * i]));
      // Pushed last to first, so the stack yields child 0 first and items_ ends up in
      // left-to-right tree order.
      for (size_t i = node.children.size(); i-- > 0;)
        stack.push_back({node.children[i], node.block, static_cast<uint16_t>(i), static_cast<uint16_t>(node.level - 1)});
    } else {
      if (24 + 24 * size_t{node.count} > map.blockSize) return std::nullopt;
      for (uint16_t i = 0; i < node.count; ++i) {
        const uint8_t* head = &block[24 + 24 * i];
        MapItem item;
        item.version = Le16(head + 22);
        item.key = DecodeKey(head, item.version);
        item.count = Le16(head + 16);
        item.length = Le16(head + 18);
        item.location = Le16(head + 20);
        item.leaf = node.block;
        item.index = i;
        // Both positions are absolute in the image, not relative to the leaf.
        item.headAt = map.BlockAt(node.block) + 24 + 24 * i;
        item.bodyAt = map.BlockAt(node.block) + item.location;
        map.items_.push_back(item);
      }
    }
    map.nodes_.push_back(std::move(node));
  }
  return map;
}

// Returns null for a block the walk did not reach. The pointer refers into nodes_, so it must not
// outlive the map.
const MapNode* ImageMap::Node(uint32_t block) const {
  for (const MapNode& node : nodes_)
    if (node.block == block) return &node;
  return nullptr;
}

std::vector<MapItem> ImageMap::ItemsOf(uint32_t dirId, uint32_t objectId, uint32_t type) const {
  std::vector<MapItem> found;
  for (const MapItem& item : items_)
    if (item.key.dirId == dirId && item.key.objectId == objectId && (type == kAny || item.key.type == type))
      found.push_back(item);
  return found;
}

// Entry heads of 16 bytes fill the front of the body and names are packed from its back, so each
// name ends where the previous one starts. In a 64-byte body with locations 56 and 40, the names
// occupy [56, 64) and [40, 56).
std::vector<MapEntry> ImageMap::Entries(const MapItem& item) const {
  std::vector<MapEntry> entries;
  const std::vector<uint8_t> body = Read(item.bodyAt, item.length);
  // Also catches a failed read, whose body is empty.
  if (body.size() < 16u * item.count) return entries;
  size_t end = body.size();
  for (size_t i = 0; i < item.count; ++i) {
    const uint8_t* head = &body[16 * i];
    MapEntry entry;
    entry.offset = Le32(head);
    entry.dirId = Le32(head + 4);
    entry.objectId = Le32(head + 8);
    entry.location = Le16(head + 12);
    entry.state = Le16(head + 14);
    entry.headAt = item.bodyAt + 16 * i;
    // An entry whose location is not below the previous one is still listed, with an empty name,
    // and leaves `end` as it was.
    if (entry.location < end) {
      const char* name = reinterpret_cast<const char*>(&body[entry.location]);
      // A name may be padded with NULs up to `end`; strnlen stops at the first.
      entry.name.assign(name, strnlen(name, end - entry.location));
      end = entry.location;
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace pelidor::fuzz

namespace pelidor::fuzz {

// A directory can span several items; their entries are joined in tree order.
std::vector<MapEntry> ImageMap::EntriesOf(uint32_t dirId, uint32_t objectId) const {
  std::vector<MapEntry> all;
  for (const MapItem& item : ItemsOf(dirId, objectId, kDirectory)) {
    std::vector<MapEntry> entries = Entries(item);
    all.insert(all.end(), entries.begin(), entries.end());
  }
  return all;
}

// Starts at the root directory's key (1, 2), which is also the answer for an empty path. Empty
// components are skipped, so "/a//b/" equals "a/b". A component that is not a directory has no
// entries, so anything looked up below it gives nullopt; symlinks are not followed.
std::optional<std::pair<uint32_t, uint32_t>> ImageMap::Resolve(const std::string& path) const {
  std::pair<uint32_t, uint32_t> at{1, 2};
  size_t start = 0;
  while (start < path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string name = path.substr(start, end - start);
    start = end + 1;
    if (name.empty()) continue;
    bool found = false;
    for (const MapEntry& entry : EntriesOf(at.first, at.second)) {
      if (entry.name == name) {
        at = {entry.dirId, entry.objectId};
        found = true;
        break;
      }
    }
    if (!found) return std::nullopt;
  }
  return at;
}

}  // namespace pelidor::fuzz
