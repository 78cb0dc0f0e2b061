// What the survey of a failing disk says: the objects each failing block
// hits, checked against an independent map of the image (fuzz/tools), and
// the nodes and own areas that do not read.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "core/settings.h"
#include "damaged_image.h"
#include "fs/volume.h"
#include "patched_source.h"
#include "rescue/tree_survey.h"

namespace pelidor::test {
namespace {

struct Failure {
  const char* name;
  const char* fixture;
  // The failing units (of `unit` bytes), chosen with the image map.
  std::function<std::set<uint64_t>(const FixtureImage&)> bad;
  uint32_t unit;  // 0: the block size
  bool replay = true;
};

uint32_t FirstPointer(const FixtureImage& im, const std::string& path) {
  const fuzz::MapItem item = im.Item(path, fuzz::kIndirect);
  const std::vector<uint8_t> body = im.map.Read(item.bodyAt, 4);
  return uint32_t{body[0]} | uint32_t{body[1]} << 8 | uint32_t{body[2]} << 16 | uint32_t{body[3]} << 24;
}

// The blocks below internal node `block` (itself included).
void Subtree(const FixtureImage& im, uint32_t block, std::set<uint32_t>& out) {
  out.insert(block);
  for (uint32_t child : im.Node(block).children) Subtree(im, child, out);
}

// Only the outermost hits: what lies below a hit directory is hidden with it
// (its listing or its stat data is gone), or named when the walk reaches it.
std::set<std::string> Outermost(const std::set<std::string>& paths) {
  std::set<std::string> kept;
  for (const std::string& p : paths) {
    bool below = false;
    for (size_t slash = p.find('/', 1); slash != std::string::npos; slash = p.find('/', slash + 1))
      if (paths.count(p.substr(0, slash)) != 0) below = true;
    if (!below) kept.insert(p);
  }
  return kept;
}

// The objects, by path, whose items lie in `blocks` or whose data does, as
// the image map (not the library) finds them.
std::set<std::string> ExpectedHits(const FixtureImage& im, const std::set<uint32_t>& blocks) {
  std::set<std::pair<uint32_t, uint32_t>> objects;
  for (const fuzz::MapItem& item : im.map.items()) {
    bool hit = blocks.count(item.leaf) != 0;
    if (item.key.type == fuzz::kIndirect) {
      const std::vector<uint8_t> body = im.map.Read(item.bodyAt, item.length);
      for (size_t at = 0; at + 4 <= body.size(); at += 4) {
        const uint32_t p = uint32_t{body[at]} | uint32_t{body[at + 1]} << 8 | uint32_t{body[at + 2]} << 16 |
                           uint32_t{body[at + 3]} << 24;
        if (blocks.count(p) != 0) hit = true;
      }
    }
    if (hit) objects.insert({item.key.dirId, item.key.objectId});
  }
  std::set<std::string> paths;
  for (const ManifestEntry& e : im.manifest) {
    if (e.Name() == "." || e.Name() == "..") continue;
    auto key = im.map.Resolve(e.path);
    if (key && objects.count(*key) != 0) paths.insert(e.path);
  }
  return paths;
}

// The entries the survey finds hit: stat data not found, items lost, or
// data blocks that do not read.
std::set<std::string> SurveyedHits(const FixtureImage& im, const Volume& volume, const TreeSurvey& survey) {
  std::set<std::string> paths;
  for (const ManifestEntry& e : im.manifest) {
    if (e.Name() == "." || e.Name() == "..") continue;
    Result<ObjectStat> object = volume.Lookup(e.path);
    if (!object) {
      // Below an entry that did not resolve, only what holds it is named.
      if (object.error() == Error::Io && volume.Lookup(e.Parent())) paths.insert(e.path);
      continue;
    }
    const ObjectBlocks blocks = survey.Blocks(*object);
    std::vector<uint32_t> data;
    for (const ObjectPiece& p : blocks.pieces)
      if (p.kind == PieceKind::Data) data.push_back(p.block);
    if (blocks.statDataLost || blocks.itemsLost || !survey.Unreadable(data).empty()) paths.insert(e.path);
  }
  return paths;
}

TEST(TreeSurvey, NamesExactlyWhatEachFailureHits) {
  const std::vector<Failure> rows = {
      {"data block", "sample", [](const FixtureImage& im) { return std::set<uint64_t>{FirstPointer(im, "/usr/include/stdio.h")}; }, 0},
      {"sector inside a data block", "sample",
       [](const FixtureImage& im) {
         return std::set<uint64_t>{(uint64_t{FirstPointer(im, "/usr/include/stdio.h")} * im.map.blockSize + 1536) / 512};
       },
       512},
      // The last leaf: the first holds the root's stat data, without which nothing opens.
      {"leaf", "sample", [](const FixtureImage& im) { return std::set<uint64_t>{im.Root().children.back()}; }, 0},
      {"internal node", "shapes-3.6",
       [](const FixtureImage& im) {
         const fuzz::MapNode& child = im.Node(im.Root().children.back());
         return std::set<uint64_t>{child.block};
       },
       0},
  };
  for (const Failure& row : rows) {
    SCOPED_TRACE(row.name);
    const FixtureImage& im = Fixture(row.fixture);
    const std::set<uint64_t> bad = row.bad(im);
    const uint32_t unit = row.unit != 0 ? row.unit : im.map.blockSize;
    std::set<uint32_t> blocks;
    for (uint64_t u : bad) blocks.insert(static_cast<uint32_t>(u * unit / im.map.blockSize));
    for (uint32_t b : std::set<uint32_t>(blocks))
      if (im.map.Node(b) != nullptr && im.Node(b).level > 1) Subtree(im, b, blocks);
    VolumeOptions options;
    auto volume = Volume::Open(MakeFailingSource(im.source, unit, bad), options);
    ASSERT_TRUE(volume) << ErrorText(volume.error());
    Result<TreeSurvey> survey = TreeSurvey::Take(**volume);
    ASSERT_TRUE(survey);
    const std::set<std::string> expected = ExpectedHits(im, blocks);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(Outermost(SurveyedHits(im, **volume, *survey)), Outermost(expected));
    // A failing node is lost, with its level and about as many leaves as hang below it.
    const uint32_t first = static_cast<uint32_t>(*bad.begin() * unit / im.map.blockSize);
    if (im.map.Node(first) != nullptr) {
      ASSERT_EQ(survey->Lost().size(), 1u);
      EXPECT_EQ(survey->Lost()[0].block, first);
      EXPECT_EQ(survey->Lost()[0].error, Error::Io);
      EXPECT_EQ(survey->Lost()[0].level, im.Node(first).level);
      const double leaves = static_cast<double>(im.Node(first).level == 1 ? 1 : im.Node(first).children.size());
      EXPECT_NEAR(static_cast<double>(survey->Lost()[0].leavesAbout), leaves, leaves * 0.8 + 1);
    } else {
      EXPECT_TRUE(survey->Lost().empty());
    }
  }
}

TEST(TreeSurvey, DataBytesAndOwnAreas) {
  const FixtureImage& im = Fixture("sample");
  const uint32_t data = FirstPointer(im, "/usr/include/stdio.h");
  const uint32_t bitmap = static_cast<uint32_t>(im.map.superAt / im.map.blockSize) + 1;
  const uint32_t header = im.map.journalFirst + im.map.journalSize;
  VolumeOptions options;
  options.replayJournal = false;  // with it, a journal header that does not read fails the open
  auto volume = Volume::Open(MakeFailingSource(im.source, im.map.blockSize, {data, bitmap, header}), options);
  ASSERT_TRUE(volume);
  Result<TreeSurvey> survey = TreeSurvey::Take(**volume);
  ASSERT_TRUE(survey);
  EXPECT_TRUE(survey->Lost().empty());
  EXPECT_EQ(survey->Nodes().size(), im.map.nodes().size());
  std::vector<std::string> faults;
  for (const AreaFault& f : survey->OwnAreaFaults()) faults.push_back(f.what + " " + std::to_string(f.block));
  EXPECT_EQ(faults, (std::vector<std::string>{"bitmap block 1 of 1 " + std::to_string(bitmap),
                                              "journal header " + std::to_string(header)}));
  Result<ObjectStat> stdio = (*volume)->Lookup("/usr/include/stdio.h");
  ASSERT_TRUE(stdio);
  const ObjectBlocks blocks = survey->Blocks(*stdio);
  uint64_t bytes = 0;
  std::vector<uint32_t> all;
  for (const ObjectPiece& p : blocks.pieces) {
    if (p.kind == PieceKind::StatData) {
      EXPECT_EQ(p.block, im.LeafOf("/usr/include/stdio.h"));
    }
    if (p.kind == PieceKind::Data) all.push_back(p.block);
    if (p.kind != PieceKind::StatData) bytes += p.length;
  }
  EXPECT_EQ(bytes, stdio->size) << "data blocks and tail cover the file";
  EXPECT_EQ(survey->Unreadable(all), std::vector<uint32_t>{data});
}

// A pointer that names a block of the file system's own, or none at all,
// is no data block to rescue: its bytes are lost, as the reader fails them.
TEST(TreeSurvey, PointerIntoOwnAreaIsLostBytes) {
  const FixtureImage& im = Fixture("sample");
  const uint32_t superBlock = static_cast<uint32_t>(im.map.superAt / im.map.blockSize);
  const std::vector<std::pair<const char*, uint32_t>> rows = {
      {"boot area", 1},
      {"super block", superBlock},
      {"bitmap", superBlock + 1},
      {"journal", im.map.journalFirst + 1},
      {"journal header", im.map.journalFirst + im.map.journalSize},
      {"past the end", im.map.blockCount},
  };
  const fuzz::MapItem item = im.Item("/usr/include/stdio.h", fuzz::kIndirect);
  for (const auto& [name, block] : rows) {
    SCOPED_TRACE(name);
    Patch patch;
    patch.Put32(item.bodyAt, block);
    VolumeOptions options;
    options.replayJournal = false;  // the leaf as patched, not a logged copy
    auto volume = Volume::Open(MakePatchedSource(im.source, patch), options);
    ASSERT_TRUE(volume);
    Result<ObjectStat> stdio = (*volume)->Lookup("/usr/include/stdio.h");
    ASSERT_TRUE(stdio);
    std::vector<uint8_t> buffer(im.map.blockSize);
    EXPECT_FALSE((*volume)->ReadFile(*stdio, 0, buffer.data(), buffer.size()));
    Result<TreeSurvey> survey = TreeSurvey::Take(**volume);
    ASSERT_TRUE(survey);
    const ObjectBlocks blocks = survey->Blocks(*stdio);
    for (const ObjectPiece& p : blocks.pieces) EXPECT_FALSE(p.kind == PieceKind::Data && p.block == block);
    EXPECT_EQ(blocks.bytesLost, std::min<uint64_t>(im.map.blockSize, stdio->size));
  }
}

TEST(TreeSurvey, SalvagedVolumeIsNotSurveyed) {
  const FixtureImage& im = Fixture("sample");
  VolumeOptions options;
  options.salvage = true;
  auto volume = Volume::Open(im.source, options);
  ASSERT_TRUE(volume);
  EXPECT_EQ(TreeSurvey::Take(**volume).error(), Error::Unsupported);
}

}  // namespace
}  // namespace pelidor::test
