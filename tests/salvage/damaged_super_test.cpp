// A super block whose magic is sound but whose block count, tree height
// or root pointer cannot be right: the place is still ReiserFS, a normal
// open refuses it as damaged, and salvage reads it, finding at least what
// it finds when the root block itself is lost.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>

#include "discovery/partition_probe.h"
#include "fixtures.h"
#include "fs/volume.h"
#include "patched_source.h"
#include "salvage_walk.h"
#include "tools/image_map.h"

namespace pelidor::test {
namespace {

// Super block fields (format reference, section 1).
constexpr size_t kBlockCount = 0, kRootBlock = 8, kTreeHeight = 68;

struct Image {
  SourcePtr source;
  fuzz::ImageMap map;
  SuperBlock super;
  Walk rootLost;  // salvage of a copy whose root block is zeroed
  Walk sound;     // a normal open of the image
};

VolumeOptions Salvaging() {
  VolumeOptions options;
  options.salvage = true;
  return options;
}

const Image& Load(const std::string& file) {
  static std::map<std::string, std::unique_ptr<Image>> loaded;
  std::unique_ptr<Image>& slot = loaded[file];
  if (slot) return *slot;
  Result<SourcePtr> source = OpenFileSource(FixturePath(file));
  if (!source) throw std::runtime_error("missing fixture " + file);
  std::optional<fuzz::ImageMap> map = fuzz::ImageMap::Load(*source);
  Result<SuperBlock> super = FindSuperBlock(**source);
  if (!map || !super) throw std::runtime_error("cannot map " + file);
  slot = std::make_unique<Image>(Image{*source, *map, *super, {}, {}});
  Patch zeroed;
  zeroed.Fill(map->BlockAt(map->rootBlock), map->blockSize, 0);
  Result<std::unique_ptr<Volume>> lost = Volume::Open(MakePatchedSource(*source, zeroed), Salvaging());
  if (!lost) throw std::runtime_error("salvage of a lost root does not open " + file);
  slot->rootLost = WalkVolume(**lost, false);
  Result<std::unique_ptr<Volume>> sound = Volume::Open(*source, VolumeOptions{});
  if (!sound) throw std::runtime_error("cannot open " + file);
  slot->sound = WalkVolume(**sound, false);
  return *slot;
}

struct Row {
  const char* name;
  size_t field;
  bool wide;  // a 32-bit field (else 16-bit)
  uint8_t fault;
  // The value, from the sound super block.
  uint32_t (*value)(const SuperBlock&);
};

const Row kRows[] = {
    {"block count 0", kBlockCount, true, kFaultBlockCount, [](const SuperBlock&) { return 0u; }},
    {"block count below the first bitmap and a root", kBlockCount, true, kFaultBlockCount,
     [](const SuperBlock& s) { return s.SuperBlockNumber() + 2; }},
    {"tree height 0", kTreeHeight, false, kFaultTreeHeight, [](const SuperBlock&) { return 0u; }},
    {"tree height 1", kTreeHeight, false, kFaultTreeHeight, [](const SuperBlock&) { return 1u; }},
    {"tree height 9", kTreeHeight, false, kFaultTreeHeight, [](const SuperBlock&) { return 9u; }},
    {"root in the boot area", kRootBlock, true, kFaultRootBlock, [](const SuperBlock&) { return 1u; }},
    {"root at the super block", kRootBlock, true, kFaultRootBlock, [](const SuperBlock& s) { return s.SuperBlockNumber(); }},
    {"root at the first bitmap", kRootBlock, true, kFaultRootBlock,
     [](const SuperBlock& s) { return s.SuperBlockNumber() + 1; }},
    {"root in the journal", kRootBlock, true, kFaultRootBlock, [](const SuperBlock& s) { return s.journalFirstBlock + 1; }},
    {"root at the journal header", kRootBlock, true, kFaultRootBlock,
     [](const SuperBlock& s) { return s.journalFirstBlock + s.journalSize; }},
    {"root past the block count", kRootBlock, true, kFaultRootBlock, [](const SuperBlock& s) { return s.blockCount; }},
};

struct Case {
  const char* file;
  const Row* row;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.file << ", " << c.row->name; }

class DamagedSuper : public ::testing::TestWithParam<Case> {};

TEST_P(DamagedSuper, IsReiserFsRefusedAsDamagedAndSalvaged) {
  const Image& image = Load(GetParam().file);
  const Row& row = *GetParam().row;
  const SuperBlock& sound = image.super;
  Patch patch;
  if (row.wide) {
    patch.Put32(sound.location + row.field, row.value(sound));
  } else {
    patch.Put16(sound.location + row.field, static_cast<uint16_t>(row.value(sound)));
  }
  const SourcePtr damaged = MakePatchedSource(image.source, patch);

  // Detection: the place as a whole, with what the other fields say.
  EXPECT_EQ(FindReiserFsPartitions(damaged), (std::vector<PartitionExtent>{{0, 0, damaged->Size()}}));
  Result<SuperBlock> probed = ProbeSuperBlock(*damaged);
  ASSERT_TRUE(probed);
  EXPECT_EQ(probed->faults & row.fault, row.fault) << SuperBlockFaultText(probed->faults);
  EXPECT_FALSE(FindSuperBlock(*damaged));

  // A normal open, with and without replay.
  for (bool replay : {true, false}) {
    Result<std::unique_ptr<Volume>> normal = Volume::Open(damaged, VolumeOptions{.replayJournal = replay});
    ASSERT_FALSE(normal);
    EXPECT_EQ(normal.error(), Error::Corrupt);
  }

  Result<std::unique_ptr<Volume>> salvaged = Volume::Open(damaged, Salvaging());
  ASSERT_TRUE(salvaged) << ErrorText(salvaged.error());
  const SuperBlock& super = (*salvaged)->Super();
  EXPECT_EQ(super.blockSize, sound.blockSize);
  EXPECT_EQ(super.format36, sound.format36);
  EXPECT_STREQ(super.label, sound.label);
  EXPECT_EQ(std::memcmp(super.uuid, sound.uuid, sizeof sound.uuid), 0);
  if (row.fault == kFaultBlockCount) {
    EXPECT_EQ(uint64_t{super.blockCount} * super.blockSize, damaged->Size());
  }
  const SalvageReport report = (*salvaged)->Salvage();
  EXPECT_EQ(report.superBlockNote.rfind(SuperBlockFaultText(probed->faults), 0), 0u) << report.superBlockNote;
  EXPECT_FALSE((*salvaged)->Replay().endedNormally);  // nothing replayed over it

  // Everything the salvage of a lost root reads whole, with the same bytes.
  const Walk walk = WalkVolume(**salvaged, false);
  size_t files = 0;
  for (const auto& [key, object] : image.rootLost.objects) {
    if (!object.stat.IsRegular() || object.failure != Error::Invalid) continue;
    auto there = walk.objects.find(key);
    ASSERT_NE(there, walk.objects.end()) << object.path;
    EXPECT_EQ(there->second.failure, Error::Invalid) << object.path;
    EXPECT_EQ(there->second.digest, object.digest) << object.path;
    ++files;
  }
  EXPECT_GE(walk.objects.size(), image.rootLost.objects.size());
  // Every leaf is intact: everything a normal open of the sound image
  // lists is there, at its path.
  size_t paths = 0;
  for (const auto& [path, key] : image.sound.paths) {
    auto there = walk.paths.find(path);
    EXPECT_TRUE(there != walk.paths.end() && there->second == key) << path;
    ++paths;
  }
  for (const auto& [key, object] : image.sound.objects) {
    auto there = walk.objects.find(key);
    if (!object.stat.IsRegular() || there == walk.objects.end()) continue;
    EXPECT_EQ(there->second.digest, object.digest) << object.path;
  }
  std::printf("%zu files compared with the lost root's salvage, %zu paths with the sound image\n", files, paths);
}

std::vector<Case> AllCases() {
  std::vector<Case> cases;
  // 3.6 and 3.5 with 4 KiB blocks, 3.6 with 1 KiB blocks.
  for (const char* file : {"sample.img", "shapes-3.5.img", "bs1024.img"})
    for (const Row& row : kRows) cases.push_back({file, &row});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Fields, DamagedSuper, ::testing::ValuesIn(AllCases()), [](const auto& info) {
  std::string name = std::string(info.param.file) + "_" + info.param.row->name;
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
});

// A disk whose first 64 KiB hold a super block with an impossible root
// ahead of a table that names partitions: the table decides.
TEST(DamagedSuperOnADisk, NeverOutranksAPartitionTable) {
  Result<SourcePtr> disk = OpenFileSource(FixturePath("disk-mbr.img"));
  ASSERT_TRUE(disk);
  const Image& sample = Load("sample.img");
  std::vector<uint8_t> bytes(kSuperBlockV2Size);
  ASSERT_TRUE(sample.source->ReadAt(sample.super.location, bytes.data(), bytes.size()));
  Patch patch;
  patch.Bytes(kSuperBlockOffset, bytes);
  patch.Put32(kSuperBlockOffset + kRootBlock, 0);
  const SourcePtr damaged = MakePatchedSource(*disk, patch);
  ASSERT_TRUE(ProbeSuperBlock(*damaged));
  EXPECT_EQ(FindReiserFsPartitions(damaged), FindReiserFsPartitions(*disk));
  EXPECT_EQ(FindReiserFsPartitions(damaged).size(), 2u);
  EXPECT_EQ(OpenReiserFsPartition(damaged, 0).error(), Error::Corrupt);
  EXPECT_TRUE(OpenReiserFsPartition(damaged, 2));
}

}  // namespace
}  // namespace pelidor::test
