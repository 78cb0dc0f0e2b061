// Salvage never does worse than a normal open: over a table of damaged
// copies of the fixtures, every entry a normal open lists readable is
// listed by salvage at the same path with the same object, and every file
// a normal open reads whole reads whole with the same bytes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <tuple>
#include <string>
#include <vector>

#include "damaged_image.h"
#include "salvage_walk.h"

namespace pelidor::test {
namespace {

using fuzz::MapItem;
using fuzz::MapNode;

enum class Kind { LeafZeroed, InternalZeroed, HolePointsAtFreeBlock, DataPointsAtFreeBlock, StaleLeafBetweenLeaves };

struct Row {
  const char* fixture;
  Kind kind;
  size_t pick;  // which leaf or internal node, counted over the map's nodes of that kind
};

void PrintTo(const Row& r, std::ostream* os) {
  static const char* kNames[] = {"leaf zeroed", "internal node zeroed", "hole points at a free block",
                                 "data pointer points at a free block", "stale leaf between two leaves"};
  *os << r.fixture << ", " << kNames[static_cast<int>(r.kind)] << " " << r.pick;
}

std::vector<uint32_t> NodesOf(const FixtureImage& image, bool leaves) {
  std::vector<uint32_t> blocks;
  for (const MapNode& n : image.map.nodes())
    if ((n.level == 1) == leaves && n.block != image.map.rootBlock) blocks.push_back(n.block);
  return blocks;
}

// A block the first bitmap marks free, preferring one that still holds an
// old leaf (a scan that reads free blocks finds it).
uint32_t FreeBlock(const FixtureImage& image, uint32_t other = 0) {
  const uint32_t bs = image.map.blockSize;
  const uint32_t bitmap = static_cast<uint32_t>(image.map.superAt / bs) + 1;
  const std::vector<uint8_t> bits = image.map.Read(image.Block(bitmap), bs);
  uint32_t any = 0;
  for (uint32_t b = bitmap + 1; b < image.map.blockCount && b < bs * 8; ++b) {
    if (((bits[b / 8] >> (b % 8)) & 1) || b == other) continue;
    if (any == 0) any = b;
    const std::vector<uint8_t> head = image.map.Read(image.Block(b), 4);
    if (head[0] == 1 && head[1] == 0 && (head[2] | head[3]) != 0) return b;  // level 1, some items
  }
  if (any == 0) throw std::runtime_error(image.name + ": no free block");
  return any;
}

// The image byte of the first zero pointer (a hole) of an indirect item,
// or of the first that is not zero.
uint64_t BlockPointer(const FixtureImage& image, bool hole) {
  for (const MapItem& item : image.map.items()) {
    if (item.key.type != fuzz::kIndirect) continue;
    const std::vector<uint8_t> body = image.map.Read(item.bodyAt, item.length);
    for (size_t at = 0; at + 4 <= body.size(); at += 4)
      if (((body[at] | body[at + 1] | body[at + 2] | body[at + 3]) == 0) == hole) return item.bodyAt + at;
  }
  throw std::runtime_error(image.name + ": no such pointer in an indirect item");
}

bool Below(const fuzz::MapKey& a, const fuzz::MapKey& b) {
  return std::tie(a.dirId, a.objectId, a.offset, a.type) < std::tie(b.dirId, b.objectId, b.offset, b.type);
}

// An old leaf in a free block whose one item lies between the last key of
// a reached leaf and the first of the next one (its key one offset past
// that last item's), as an older version of the same object would.
void PlantStaleLeaf(const FixtureImage& image, size_t pick, uint32_t at, Patch& patch) {
  const std::vector<uint32_t> leaves = NodesOf(image, true);
  for (size_t i = pick; i + 1 < leaves.size(); ++i) {
    const uint16_t count = image.map.Node(leaves[i])->count;
    const MapItem last = image.ItemAt(leaves[i], count - 1u);
    fuzz::MapKey stale = last.key;
    ++stale.offset;
    if (last.key.offset >= 0xFFFFFFFFu || !Below(stale, image.ItemAt(leaves[i + 1], 0).key)) continue;
    const uint32_t bs = image.map.blockSize;
    std::vector<uint8_t> block = image.map.Read(image.Block(leaves[i]), bs);
    std::vector<uint8_t> head(block.begin() + static_cast<long>(last.headAt - image.Block(leaves[i])),
                              block.begin() + static_cast<long>(last.headAt - image.Block(leaves[i]) + 24));
    const uint32_t offset = static_cast<uint32_t>(last.key.offset) + 1;  // low word of either key form
    std::memcpy(head.data() + 8, &offset, 4);
    std::copy(head.begin(), head.end(), block.begin() + 24);
    const uint16_t one = 1, free = static_cast<uint16_t>(bs - 24 - 24 - last.length);
    std::memcpy(block.data() + 2, &one, 2);
    std::memcpy(block.data() + 4, &free, 2);
    patch.Bytes(image.Block(at), block);
    return;
  }
  throw std::runtime_error(image.name + ": no two leaves with room between them");
}

Patch DamageOf(const FixtureImage& image, const Row& row) {
  Patch patch;
  switch (row.kind) {
    case Kind::LeafZeroed:
    case Kind::InternalZeroed: {
      const std::vector<uint32_t> blocks = NodesOf(image, row.kind == Kind::LeafZeroed);
      if (blocks.empty()) throw std::runtime_error(image.name + ": no such node below the root");
      // Leaves spread over the image, never the first (it holds the root);
      // internal nodes from the right (the leftmost leads to the root).
      const size_t n = blocks.size();
      const uint32_t block = blocks.at(row.kind == Kind::LeafZeroed ? (row.pick + 1) * n / 9 % n : n - 1 - row.pick % n);
      patch.Fill(image.Block(block), image.map.blockSize, 0);
      break;
    }
    case Kind::HolePointsAtFreeBlock:
    case Kind::DataPointsAtFreeBlock:
      patch.Put32(BlockPointer(image, row.kind == Kind::HolePointsAtFreeBlock), FreeBlock(image));
      break;
    case Kind::StaleLeafBetweenLeaves: {
      // A data pointer at a free block makes the bitmaps untrusted, so
      // that the scan reads the free block that holds the old leaf.
      const uint32_t stale = FreeBlock(image);
      PlantStaleLeaf(image, row.pick, stale, patch);
      patch.Put32(BlockPointer(image, false), FreeBlock(image, stale));
      break;
    }
  }
  return patch;
}

class SalvageVsOpen : public ::testing::TestWithParam<Row> {};

TEST_P(SalvageVsOpen, ReadsEverythingANormalOpenReads) {
  const FixtureImage& image = Fixture(GetParam().fixture);
  const SourcePtr damaged = MakePatchedSource(image.source, DamageOf(image, GetParam()));
  Result<std::unique_ptr<Volume>> normal = Volume::Open(damaged, VolumeOptions{.replayJournal = false});
  ASSERT_TRUE(normal) << ErrorText(normal.error());
  Result<std::unique_ptr<Volume>> salvage =
      Volume::Open(damaged, VolumeOptions{.replayJournal = false, .salvage = true});
  ASSERT_TRUE(salvage) << ErrorText(salvage.error());
  const Walk open = WalkVolume(**normal, false);
  const Walk salvaged = WalkVolume(**salvage, false);

  size_t entries = 0, files = 0;
  for (const auto& [path, key] : open.paths) {
    auto there = salvaged.paths.find(path);
    if (there == salvaged.paths.end()) {
      ADD_FAILURE() << path << " is listed by a normal open, not by salvage";
      continue;
    }
    EXPECT_EQ(there->second, key) << path << " names another object under salvage";
    ++entries;
  }
  for (const auto& [key, object] : open.objects) {
    if (!object.stat.IsRegular() || object.failure != Error::Invalid) continue;
    auto there = salvaged.objects.find(key);
    ASSERT_NE(there, salvaged.objects.end()) << object.path << " is missing under salvage";
    EXPECT_EQ(there->second.failure, Error::Invalid) << object.path << " fails under salvage: " << ErrorText(there->second.failure);
    EXPECT_EQ(there->second.stat.size, object.stat.size) << object.path;
    EXPECT_EQ(there->second.digest, object.digest) << object.path << " reads other bytes under salvage";
    ++files;
  }
  // A listing a normal open reads whole is whole under salvage too.
  EXPECT_LE(salvaged.listingsCut, open.listingsCut);
  const SalvageReport report = (*salvage)->Salvage();
  std::printf("%zu entries and %zu files of the normal open compared; %llu lost spans, %llu candidates\n", entries,
              files, (unsigned long long)report.lostSpans, (unsigned long long)report.candidates);
}

std::vector<Row> AllRows() {
  std::vector<Row> rows;
  // 3.6 with r5 and tea, many colliding names, and 3.5.
  for (const char* fixture : {"tea-3.6", "collide-r5", "shapes-3.5"}) {
    for (size_t pick = 0; pick < 8; ++pick) rows.push_back({fixture, Kind::LeafZeroed, pick});
  }
  rows.push_back({"collide-r5", Kind::InternalZeroed, 0});
  rows.push_back({"shapes-3.5", Kind::InternalZeroed, 0});
  rows.push_back({"shapes-3.5", Kind::InternalZeroed, 1});
  rows.push_back({"shapes-3.6", Kind::LeafZeroed, 3});
  rows.push_back({"shapes-3.6", Kind::HolePointsAtFreeBlock, 0});
  rows.push_back({"shapes-3.5", Kind::HolePointsAtFreeBlock, 0});
  for (const char* fixture : {"tea-3.6", "collide-r5"}) {
    rows.push_back({fixture, Kind::DataPointsAtFreeBlock, 0});
    for (size_t pick : {size_t{3}, size_t{20}}) rows.push_back({fixture, Kind::StaleLeafBetweenLeaves, pick});
  }
  return rows;
}

INSTANTIATE_TEST_SUITE_P(Damaged, SalvageVsOpen, ::testing::ValuesIn(AllRows()), [](const auto& info) {
  std::string name = std::string(info.param.fixture) + "_" + std::to_string(static_cast<int>(info.param.kind)) + "_" +
                     std::to_string(info.param.pick);
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
});

}  // namespace
}  // namespace pelidor::test
