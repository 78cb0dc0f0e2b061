// A file's body items on damaged copies of the fixtures (3.6 and 3.5, 4 KiB
// and 1 KiB blocks): a block pointer into the file system's own areas, items
// that do not continue each other, and sizes that do not fit the items. Each
// row states where the read of the damaged file must fail (the bytes before
// it as the sound image has them) or, where nothing is damage, what it
// delivers; every other file still reads exactly as its manifest says.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "damaged_image.h"
#include "fs/volume.h"
#include "sha256.h"

namespace pelidor::test {
namespace {

using fuzz::kDirect;
using fuzz::kIndirect;
using fuzz::kStat;

constexpr uint64_t kNoFailure = UINT64_MAX;
// Damaged files are read this far: past every item the rows touch, and far
// enough that a huge claimed size is read in stretches shared by workers.
constexpr uint64_t kReadLimit = uint64_t{6} << 20;
// Other files are checked against the manifest up to this size (the 5 GiB
// sparse files of the layout images are read whole by the manifest test).
constexpr uint64_t kCheckedFile = uint64_t{16} << 20;

void Require(bool condition, const std::string& what) {
  if (!condition) throw std::runtime_error("fixture no longer fits the case: " + what);
}

enum class Area { Boot, SuperBlock, FirstBitmap, LaterBitmap, Journal, JournalHeader, PastEnd };

const char* AreaName(Area area) {
  switch (area) {
    case Area::Boot: return "boot_area";
    case Area::SuperBlock: return "super_block";
    case Area::FirstBitmap: return "first_bitmap";
    case Area::LaterBitmap: return "later_bitmap";
    case Area::Journal: return "journal_block";
    case Area::JournalHeader: return "journal_header";
    case Area::PastEnd: return "past_the_end";
  }
  return "?";
}

// A block of `area`, from the image map (never from the library under test).
uint32_t BlockOf(const FixtureImage& im, Area area) {
  const uint32_t superBlock = static_cast<uint32_t>(im.map.superAt / im.map.blockSize);
  switch (area) {
    case Area::Boot: return superBlock - 1;
    case Area::SuperBlock: return superBlock;
    case Area::FirstBitmap: return superBlock + 1;
    case Area::LaterBitmap:
      Require(im.map.blockCount > 8 * im.map.blockSize, im.name + " has a second bitmap");
      return 8 * im.map.blockSize;
    case Area::Journal: return im.map.journalFirst + 1;
    case Area::JournalHeader: return im.map.journalFirst + im.map.journalSize;
    case Area::PastEnd: return im.map.blockCount;
  }
  return 0;
}

fuzz::MapItem ItemOf(const FixtureImage& im, const std::string& path, uint32_t type, size_t n = 0) {
  return im.Item(path, type, n);
}

// Rewrites the key offset (1-based) of `item`, keeping its type.
void SetOffset(const FixtureImage& im, Patch& p, const fuzz::MapItem& item, uint64_t offset) {
  if (item.version == 1) {
    const std::vector<uint8_t> word = im.map.Read(item.headAt + 8, 8);
    uint64_t old = 0;
    for (int i = 7; i >= 0; --i) old = old << 8 | word[static_cast<size_t>(i)];
    p.Put64(item.headAt + 8, (old & ~((uint64_t{1} << 60) - 1)) | offset);
  } else {
    p.Put32(item.headAt + 8, static_cast<uint32_t>(offset));
  }
}

// Moves `item` to key offset `offset`. When it opens its leaf, the parent's
// key that delimits the leaf moves with it, so that the tree still takes the
// leaf and the reader has to tell.
void MoveItem(const FixtureImage& im, Patch& p, const fuzz::MapItem& item, uint64_t offset) {
  SetOffset(im, p, item, offset);
  if (item.index != 0) return;
  const fuzz::MapNode& leaf = im.Node(item.leaf);
  const fuzz::MapNode& parent = im.Node(leaf.parent);
  const auto at = std::find(parent.children.begin(), parent.children.end(), item.leaf);
  Require(at != parent.children.begin() && at != parent.children.end(), "the leaf is not its parent's first child");
  fuzz::MapItem key = item;
  key.headAt = im.InternalKey(leaf.parent, static_cast<size_t>(at - parent.children.begin() - 1));
  Require(im.map.Read(key.headAt, 16) == im.map.Read(item.headAt, 16), "the parent's key is the leaf's first");
  SetOffset(im, p, key, offset);
}

// The first file of the image whose second indirect item opens a leaf that
// is not its parent's first child (so MoveItem can move it).
std::string SplitFile(const FixtureImage& im) {
  for (const ManifestEntry& e : im.manifest) {
    if (e.type != 'f' || e.size > kCheckedFile) continue;
    const auto [dirId, objectId] = im.Key(e.path);
    const std::vector<fuzz::MapItem> items = im.map.ItemsOf(dirId, objectId, kIndirect);
    if (items.size() < 2 || items[1].index != 0) continue;
    const fuzz::MapNode& leaf = im.Node(items[1].leaf);
    if (leaf.parent != 0 && leaf.slot != 0) return e.path;
  }
  Require(false, im.name + " holds a file whose second item opens a leaf");
  return "";
}

void SetSize(const FixtureImage& im, Patch& p, const std::string& path, uint64_t size) {
  const fuzz::MapItem stat = im.Item(path, kStat);
  if (stat.length == 44) {
    p.Put64(stat.bodyAt + 8, size);
  } else {
    p.Put32(stat.bodyAt + 8, static_cast<uint32_t>(size));
  }
}

struct BodyCase {
  std::string name;
  std::string fixture;
  std::string path;  // the file the damage reaches ("": SplitFile's)
  std::function<void(const FixtureImage&, Patch&)> damage;
  // Where the read must fail (kNoFailure: it must not), from the map.
  std::function<uint64_t(const FixtureImage&)> failsAt;
  // With no failure: what the read delivers past the sound file's bytes
  // (zeros up to the size it claims).
  uint64_t claimedSize = 0;
};

void PrintTo(const BodyCase& c, std::ostream* out) { *out << c.name << " of " << c.fixture; }

std::vector<BodyCase> Cases() {
  std::vector<BodyCase> cases;
  // Pointer 1 of the file's first indirect item, into each area: the block
  // before it is delivered, and the read fails where pointer 1's block starts.
  const struct {
    const char* fixture;
    const char* path;
  } pointed[] = {
      {"sample", "/usr/include/stdio.h"},  // 3.6, 4 KiB
      {"mbr-p5", "/data/table.csv"},       // 3.5, 4 KiB
      {"layout-1k", "/f/block-grown"},     // 3.6, 1 KiB
  };
  for (const auto& f : pointed) {
    for (Area area : {Area::Boot, Area::SuperBlock, Area::FirstBitmap, Area::LaterBitmap, Area::Journal,
                      Area::JournalHeader, Area::PastEnd}) {
      if (area == Area::LaterBitmap && std::string(f.fixture) != "layout-1k") continue;  // one bitmap only
      std::string name = std::string(f.fixture) + "_pointer_into_" + AreaName(area);
      std::replace(name.begin(), name.end(), '-', '_');
      const std::string path = f.path;
      cases.push_back({name, f.fixture, path,
                       [=](const FixtureImage& im, Patch& p) {
                         const fuzz::MapItem item = ItemOf(im, path, kIndirect);
                         Require(item.key.offset == 1 && item.length >= 8, path + " starts with two pointers");
                         Require(im.map.Read(item.bodyAt + 4, 4) != std::vector<uint8_t>(4, 0), "pointer 1 is no hole");
                         p.Put32(item.bodyAt + 4, BlockOf(im, area));
                       },
                       [](const FixtureImage& im) { return uint64_t{im.map.blockSize}; }});
    }
  }

  const auto at = [](uint64_t position) { return [=](const FixtureImage&) { return position; }; };
  const auto none = [](const FixtureImage&) { return kNoFailure; };
  static constexpr char kStdio[] = "/usr/include/stdio.h";
  // The first item moved one block on: what it held would shift and the
  // first block read as a hole; there is no byte before it to deliver.
  cases.push_back({"first_item_moved_one_block_on", "sample", kStdio,
                   [](const FixtureImage& im, Patch& p) { SetOffset(im, p, ItemOf(im, kStdio, kIndirect), 4097); }, at(0)});
  cases.push_back({"v1_first_item_moved_one_block_on", "mbr-p5", "/data/table.csv",
                   [](const FixtureImage& im, Patch& p) { SetOffset(im, p, ItemOf(im, "/data/table.csv", kIndirect), 4097); },
                   at(0)});
  cases.push_back({"first_item_at_offset_0", "sample", kStdio,
                   [](const FixtureImage& im, Patch& p) { SetOffset(im, p, ItemOf(im, kStdio, kIndirect), 0); }, at(0)});
  cases.push_back({"v1_first_item_at_offset_0", "mbr-p5", "/data/table.csv",
                   [](const FixtureImage& im, Patch& p) { SetOffset(im, p, ItemOf(im, "/data/table.csv", kIndirect), 0); },
                   at(0)});
  // A file of two indirect items, the second in a leaf of its own.
  const auto second = [](const FixtureImage& im) { return ItemOf(im, SplitFile(im), kIndirect, 1); };
  const auto secondStart = [=](int64_t by) {
    return [=](const FixtureImage& im) { return static_cast<uint64_t>(static_cast<int64_t>(second(im).key.offset - 1) + by); };
  };
  const auto moveSecond = [=](int64_t by) {
    return [=](const FixtureImage& im, Patch& p) {
      MoveItem(im, p, second(im), static_cast<uint64_t>(static_cast<int64_t>(second(im).key.offset) + by));
    };
  };
  for (const char* fixture : {"layout-4k", "layout-1k"}) {
    std::string f = fixture;
    std::replace(f.begin(), f.end(), '-', '_');
    cases.push_back({f + "_second_item_overlaps_the_first", fixture, "", moveSecond(-1024), secondStart(-1024)});
    cases.push_back({f + "_second_item_leaves_a_gap", fixture, "", moveSecond(1024), secondStart(0)});
    cases.push_back({f + "_second_item_back_to_the_start", fixture, "",
                     [=](const FixtureImage& im, Patch& p) { MoveItem(im, p, second(im), 2); }, at(1)});
  }
  // Two direct items (3.6 pads the first to a multiple of 8): the second
  // moved into the first.
  cases.push_back({"direct_item_overlaps_the_one_before", "sample", "/home/user/notes.txt",
                   [](const FixtureImage& im, Patch& p) { MoveItem(im, p, ItemOf(im, "/home/user/notes.txt", kDirect, 1), 501); },
                   at(500)});
  // A damaged type word inside a file: where its bytes were.
  cases.push_back({"second_item_of_unknown_type", "layout-4k", "",
                   [=](const FixtureImage& im, Patch& p) { p.Bytes(second(im).headAt + 15, {0x70}); }, secondStart(0)});

  // Sizes that do not fit the items: the items' bytes as they are, a hole
  // past them up to the size.
  cases.push_back({"tail_under_a_size_of_2_pow_59", "sample", "/etc/hostname",
                   [](const FixtureImage& im, Patch& p) { SetSize(im, p, "/etc/hostname", (uint64_t{1} << 59) + 14); }, none,
                   (uint64_t{1} << 59) + 14});
  cases.push_back({"blocks_under_a_size_of_2_pow_59", "sample", kStdio,
                   [](const FixtureImage& im, Patch& p) { SetSize(im, p, kStdio, (uint64_t{1} << 59) + 30762); }, none,
                   (uint64_t{1} << 59) + 30762});
  cases.push_back({"v1_size_past_the_last_item", "mbr-p5", "/data/table.csv",
                   [](const FixtureImage& im, Patch& p) { SetSize(im, p, "/data/table.csv", 100000); }, none, 100000});
  cases.push_back({"size_past_the_last_item_1k", "layout-1k", "/f/tail-then-near",
                   [](const FixtureImage& im, Patch& p) { SetSize(im, p, "/f/tail-then-near", 1 << 20); }, none, 1 << 20});
  return cases;
}

std::string CaseName(const testing::TestParamInfo<BodyCase>& info) { return info.param.name; }

// The file at `path` read from the start in pieces of `piece` bytes, up to
// `limit`: the bytes, and the failure that ended it (nullopt: none).
std::vector<uint8_t> ReadUpTo(const Volume& volume, const ObjectStat& file, uint64_t limit, size_t piece,
                              std::optional<Error>& failure) {
  std::vector<uint8_t> bytes;
  failure.reset();
  std::vector<uint8_t> buffer(piece);
  while (bytes.size() < limit) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(piece, limit - bytes.size()));
    Result<size_t> got = volume.ReadFile(file, bytes.size(), buffer.data(), want);
    if (!got) {
      failure = got.error();
      break;
    }
    if (*got == 0) break;
    bytes.insert(bytes.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*got));
  }
  return bytes;
}

class FileBody : public testing::TestWithParam<BodyCase> {};

TEST_P(FileBody, FailsWhereTheItemsStopVouchingAndKeepsTheRest) {
  const BodyCase& c = GetParam();
  const FixtureImage& im = Fixture(c.fixture);
  Patch patch;
  c.damage(im, patch);
  const uint64_t failsAt = c.failsAt(im);
  const std::string path = c.path.empty() ? SplitFile(im) : c.path;

  Result<std::unique_ptr<Volume>> sound = Volume::Open(im.source, VolumeOptions::FromEnvironment());
  Result<std::unique_ptr<Volume>> damaged =
      Volume::Open(MakePatchedSource(im.source, patch), VolumeOptions::FromEnvironment());
  ASSERT_TRUE(sound.ok() && damaged.ok());
  (*damaged)->StartThreads();  // large reads shared, hints sent, as in the programs
  Result<ObjectStat> soundFile = (*sound)->Lookup(path);
  Result<ObjectStat> damagedFile = (*damaged)->Lookup(path);
  ASSERT_TRUE(soundFile.ok() && damagedFile.ok()) << path;
  std::optional<Error> none;
  const std::vector<uint8_t> original = ReadUpTo(**sound, *soundFile, kReadLimit, 1 << 20, none);
  ASSERT_FALSE(none.has_value());

  // Small pieces (each stops at the damage on its own) and one large read
  // (shared among the workers).
  for (const size_t piece : {size_t{4096}, size_t{1000}, static_cast<size_t>(kReadLimit)}) {
    SCOPED_TRACE("pieces of " + std::to_string(piece));
    std::optional<Error> failure;
    const std::vector<uint8_t> got = ReadUpTo(**damaged, *damagedFile, kReadLimit, piece, failure);
    if (failsAt != kNoFailure) {
      ASSERT_TRUE(failure.has_value()) << "read " << got.size() << " bytes as sound";
      EXPECT_EQ(*failure, Error::Corrupt) << ErrorText(*failure);
      ASSERT_EQ(got.size(), failsAt);
      EXPECT_TRUE(std::equal(got.begin(), got.end(), original.begin())) << "the bytes before the damage differ";
    } else {
      ASSERT_FALSE(failure.has_value()) << ErrorText(*failure) << " after " << got.size() << " bytes";
      EXPECT_EQ(damagedFile->size, c.claimedSize);
      ASSERT_EQ(got.size(), std::min(c.claimedSize, kReadLimit));
      ASSERT_LE(original.size(), got.size());
      EXPECT_TRUE(std::equal(original.begin(), original.end(), got.begin())) << "the items' bytes differ";
      EXPECT_TRUE(std::all_of(got.begin() + static_cast<std::ptrdiff_t>(original.size()), got.end(),
                              [](uint8_t b) { return b == 0; }))
          << "past the items is not a hole";
    }
  }

  // Every other file reads as the manifest says.
  size_t checked = 0;
  for (const ManifestEntry& e : im.manifest) {
    if (e.type != 'f' || e.path == path || e.size > kCheckedFile) continue;
    Result<ObjectStat> file = (*damaged)->Lookup(e.path);
    ASSERT_TRUE(file.ok()) << e.path;
    std::optional<Error> failure;
    const std::vector<uint8_t> bytes = ReadUpTo(**damaged, *file, e.size + 1, 1 << 20, failure);
    EXPECT_FALSE(failure.has_value()) << e.path;
    EXPECT_EQ(Sha256Hex(bytes.data(), bytes.size()), e.sha256) << e.path;
    ++checked;
  }
  EXPECT_GT(checked, 3u);
}

INSTANTIATE_TEST_SUITE_P(Rows, FileBody, testing::ValuesIn(Cases()), CaseName);

// Pointers 0 and 1 of a file made to name the block before a later bitmap
// and that bitmap: one run on disk that goes on into the file system's own
// blocks. Block 0 reads what the image holds there, and the read fails
// where the bitmap would start, in small reads and in one large one alike.
TEST(FileBodyRun, StopsWhereARunOnDiskReachesTheFileSystemsOwnBlocks) {
  const FixtureImage& im = Fixture("layout-1k");
  const std::string path = "/f/block-grown";
  const fuzz::MapItem item = ItemOf(im, path, kIndirect);
  const uint32_t bitmap = 8 * im.map.blockSize;  // the second bitmap
  Require(item.key.offset == 1 && item.length >= 8, path + " starts with two pointers");
  Require(im.map.blockCount > bitmap && bitmap - 1 > im.map.journalFirst + im.map.journalSize,
          "the block before the second bitmap holds data");
  Patch patch;
  patch.Put32(item.bodyAt, bitmap - 1);
  patch.Put32(item.bodyAt + 4, bitmap);
  Result<std::unique_ptr<Volume>> damaged =
      Volume::Open(MakePatchedSource(im.source, patch), VolumeOptions::FromEnvironment());
  ASSERT_TRUE(damaged.ok());
  Result<ObjectStat> file = (*damaged)->Lookup(path);
  ASSERT_TRUE(file.ok());
  const std::vector<uint8_t> before = im.map.Read(uint64_t{bitmap - 1} * im.map.blockSize, im.map.blockSize);
  for (const size_t piece : {size_t{1000}, static_cast<size_t>(kReadLimit)}) {
    SCOPED_TRACE("pieces of " + std::to_string(piece));
    std::optional<Error> failure;
    const std::vector<uint8_t> got = ReadUpTo(**damaged, *file, kReadLimit, piece, failure);
    ASSERT_TRUE(failure.has_value()) << "read " << got.size() << " bytes as sound";
    EXPECT_EQ(*failure, Error::Corrupt) << ErrorText(*failure);
    EXPECT_EQ(got, before);
  }
}

}  // namespace
}  // namespace pelidor::test
