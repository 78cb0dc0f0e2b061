// Makes the fuzz seeds from fixture images: the bytes a reader looks at
// (super block, live tree nodes, the journal header and its live chain,
// the first block of each attribute file, partition tables), in the fuzz
// input format, zeros left out.
//
//   make-seeds partition OUT_FILE IMAGE [MAX_LEAVES]
//   make-seeds disk OUT_FILE IMAGE [MAX_LEAVES]
//
// MAX_LEAVES (default 12) keeps seeds from large trees small: the first
// half of that many leaves in key order, the rest spread over the tree.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <set>
#include <string>

#include "core/endian.h"
#include "image_map.h"
#include "input_format.h"

namespace pf = pelidor::fuzz;

namespace {

std::vector<uint8_t> ReadBytes(const pelidor::ByteSource& source, uint64_t at, size_t length) {
  std::vector<uint8_t> bytes(length);
  if (!source.ReadAt(at, bytes.data(), length)) bytes.clear();
  return bytes;
}

// The journal blocks a replay would read: the header, then each committed
// transaction of the header's mount that follows in order.
std::set<uint32_t> JournalBlocks(const pf::ImageMap& map, const pelidor::ByteSource& source) {
  std::set<uint32_t> blocks;
  const uint32_t bs = map.blockSize, first = map.journalFirst, size = map.journalSize;
  if (size == 0 || first + size >= map.blockCount) return blocks;
  const std::vector<uint8_t> header = ReadBytes(source, map.BlockAt(first + size), bs);
  if (header.empty()) return blocks;
  blocks.insert(first + size);
  uint32_t last = pelidor::Le32(&header[0]);
  uint32_t p = pelidor::Le32(&header[4]) % size;
  const uint32_t mount = pelidor::Le32(&header[8]);
  for (uint32_t used = 0; used < size;) {
    const std::vector<uint8_t> desc = ReadBytes(source, map.BlockAt(first + p), bs);
    if (desc.empty() || std::memcmp(&desc[bs - 12], "ReIsErLB", 8) != 0) break;
    const uint32_t id = pelidor::Le32(&desc[0]), len = pelidor::Le32(&desc[4]);
    if (len == 0 || len > size || id <= last || pelidor::Le32(&desc[8]) != mount) break;
    const std::vector<uint8_t> commit = ReadBytes(source, map.BlockAt(first + (p + len + 1) % size), bs);
    if (commit.empty() || pelidor::Le32(&commit[0]) != id || pelidor::Le32(&commit[4]) != len) break;
    for (uint32_t i = 0; i < len + 2; ++i) blocks.insert(first + (p + i) % size);
    last = id;
    p = (p + len + 2) % size;
    used += len + 2;
  }
  return blocks;
}

void AddBlock(pf::ImageEncoder& out, const pelidor::ByteSource& source, uint64_t base, uint64_t at, size_t length) {
  const std::vector<uint8_t> bytes = ReadBytes(source, base + at, length);
  if (!bytes.empty()) out.Add(base + at, bytes.data(), bytes.size());
}

// The first block of every attribute file under /.reiserfs_priv/xattrs
// (its header and the start of its value; most are one indirect item).
std::set<uint32_t> AttributeBlocks(const pf::ImageMap& map) {
  std::set<uint32_t> blocks;
  const auto xattrs = map.Resolve("/.reiserfs_priv/xattrs");
  if (!xattrs) return blocks;
  for (const pf::MapEntry& dir : map.EntriesOf(xattrs->first, xattrs->second)) {
    if (dir.name == "." || dir.name == "..") continue;
    for (const pf::MapEntry& file : map.EntriesOf(dir.dirId, dir.objectId)) {
      const std::vector<pf::MapItem> items = map.ItemsOf(file.dirId, file.objectId, pf::kIndirect);
      if (items.empty() || items[0].length < 4) continue;
      const std::vector<uint8_t> pointer = map.Read(items[0].bodyAt, 4);
      if (pointer.size() == 4 && pelidor::Le32(pointer.data()) != 0) blocks.insert(pelidor::Le32(pointer.data()));
    }
  }
  return blocks;
}

bool AddPartition(pf::ImageEncoder& out, const pelidor::SourcePtr& disk, uint64_t base, uint64_t length, size_t maxLeaves) {
  const pelidor::SourcePtr partition = pelidor::MakeSliceSource(disk, base, length);
  const std::optional<pf::ImageMap> map = pf::ImageMap::Load(partition);
  if (!map) return false;
  AddBlock(out, *disk, base, map->superAt, map->blockSize);
  for (uint32_t block : JournalBlocks(*map, *partition)) AddBlock(out, *disk, base, map->BlockAt(block), map->blockSize);
  std::vector<uint32_t> leaves;
  for (const pf::MapNode& node : map->nodes()) {
    if (node.level > 1) {
      AddBlock(out, *disk, base, map->BlockAt(node.block), map->blockSize);
    } else {
      leaves.push_back(node.block);
    }
  }
  const size_t head = std::min(leaves.size(), maxLeaves - maxLeaves / 2);
  const size_t spread = std::min(leaves.size() - head, maxLeaves / 2);
  for (size_t i = 0; i < head; ++i) AddBlock(out, *disk, base, map->BlockAt(leaves[i]), map->blockSize);
  for (size_t i = 0; i < spread; ++i) {
    const size_t pick = head + (i + 1) * (leaves.size() - head) / (spread + 1);
    AddBlock(out, *disk, base, map->BlockAt(leaves[pick]), map->blockSize);
  }
  for (uint32_t block : AttributeBlocks(*map)) AddBlock(out, *disk, base, map->BlockAt(block), map->blockSize);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::cerr << "usage: make-seeds partition|disk OUT_FILE IMAGE [MAX_LEAVES]\n";
    return 2;
  }
  const std::string kind = argv[1];
  const size_t maxLeaves = argc > 4 ? std::stoul(argv[4]) : 12;
  pelidor::Result<pelidor::SourcePtr> opened = pelidor::OpenFileSource(argv[3]);
  if (!opened) {
    std::cerr << "cannot open " << argv[3] << "\n";
    return 1;
  }
  const pelidor::SourcePtr disk = *opened;
  std::vector<uint8_t> seed;
  if (kind == "partition") {
    const std::optional<pf::ImageMap> map = pf::ImageMap::Load(disk);
    if (!map) {
      std::cerr << argv[3] << ": not a sound ReiserFS image\n";
      return 1;
    }
    pf::ImageEncoder out(map->blockSize, disk->Size());
    AddPartition(out, disk, 0, disk->Size(), maxLeaves);
    seed = out.Finish();
  } else if (kind == "disk") {
    constexpr uint32_t kSector = 512;
    const uint64_t sectors = disk->Size() / kSector;
    pf::ImageEncoder out(kSector, disk->Size());
    for (uint64_t s = 0; s < sectors; ++s) {
      const std::vector<uint8_t> sector = ReadBytes(*disk, s * kSector, kSector);
      if (sector[510] == 0x55 && sector[511] == 0xAA) out.Add(s * kSector, sector.data(), kSector);
      // GPT headers and their entry arrays (primary after LBA 1, backup before the last LBA).
      if (std::memcmp(sector.data(), "EFI PART", 8) == 0) {
        const uint64_t array = pelidor::Le64(&sector[72]);
        const uint64_t bytes = uint64_t{pelidor::Le32(&sector[80])} * pelidor::Le32(&sector[84]);
        out.Add(s * kSector, sector.data(), kSector);
        if (array < sectors && bytes <= (1u << 20)) AddBlock(out, *disk, 0, array * kSector, static_cast<size_t>(bytes));
      }
    }
    size_t found = 0;
    for (uint64_t s = 0; s + 129 < sectors; ++s) {
      const std::vector<uint8_t> magic = ReadBytes(*disk, s * kSector + 65536 + 52, 6);
      if (!magic.empty() && std::memcmp(magic.data(), "ReIsEr", 6) == 0 &&
          AddPartition(out, disk, s * kSector, disk->Size() - s * kSector, maxLeaves))
        ++found;
    }
    std::cerr << argv[3] << ": " << found << " partitions\n";
    seed = out.Finish();
  } else {
    std::cerr << "unknown kind " << kind << "\n";
    return 2;
  }
  std::ofstream(argv[2], std::ios::binary).write(reinterpret_cast<const char*>(seed.data()), static_cast<std::streamsize>(seed.size()));
  std::cerr << argv[2] << ": " << seed.size() << " bytes\n";
  return 0;
}
