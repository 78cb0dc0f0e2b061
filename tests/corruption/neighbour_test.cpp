// Damage stays in its own subtree: on every fixture, the first object whose
// items end a leaf reads the same (file bytes, or its listing) when the
// leaf to its right is destroyed, since nothing at or below its keys is
// ever looked for there.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "fixtures.h"
#include "format/superblock.h"
#include "fs/file_reader.h"
#include "fs/stat_reader.h"
#include "fs/volume.h"
#include "patched_source.h"
#include "tools/image_map.h"
#include "tree/tree.h"

namespace pelidor::test {
namespace {

// Each fixture is mapped, and its items are walked for a place where one object ends a leaf and
// another begins the next. Observe reads the object before that boundary twice through the
// library, first from the plain image and then with the right-hand leaf overwritten by a patch,
// and the two Seen records must match. The first usable boundary settles the fixture, and an image
// without one is skipped. Objects whose content exceeds this limit of 64 MiB are passed over.
constexpr uint64_t kLargestRead = 64u << 20;

struct Seen {
  std::vector<uint8_t> bytes;  // a file's
  std::vector<std::pair<std::string, uint32_t>> names;  // a directory's, with their cookies
  Error failure = Error::Invalid;  // Invalid: read whole
};

// What a user sees of object `key` on `source`.
Seen Observe(SourcePtr source, const ObjectKey& key) {
  Seen seen;
  VolumeOptions options = VolumeOptions::FromEnvironment();
  options.replayJournal = false;  // the map reads the disk as it stands
  Result<std::unique_ptr<Volume>> volume = Volume::Open(source, options);
  if (!volume) {
    seen.failure = volume.error();
    return seen;
  }
  (*volume)->StartThreads();
  Result<SuperBlock> sb = ReadSuperBlock(*source);
  Tree tree(source, *sb, 1u << 20);
  Result<ObjectStat> stat = ReadStatData(tree, key);
  if (!stat) {
    seen.failure = stat.error();
    return seen;
  }
  if (stat->IsRegular()) {
    // Sized from the stat data so that one read from offset 0 covers the whole file.
    seen.bytes.resize(static_cast<size_t>(stat->size));
    Result<size_t> got = (*volume)->ReadFile(*stat, 0, seen.bytes.data(), seen.bytes.size());
    if (!got) seen.failure = got.error();
    // A short read is not reported as an error by the call, so it is turned into one here;
    // otherwise the zeros left in the buffer would pass for file content.
    if (got && *got != seen.bytes.size()) seen.failure = Error::Corrupt;
  } else {
    Status listed = (*volume)->ListDirectory(*stat, 0, [&](const ListedEntry& e) {
      seen.names.emplace_back(std::string(e.name), e.cookie);
      return true;
    });
    if (!listed) seen.failure = listed.error();
  }
  return seen;
}

class RightNeighbour : public testing::TestWithParam<const char*> {};

TEST_P(RightNeighbour, DamagedLeafDoesNotReachTheObjectBeforeIt) {
  Result<SourcePtr> file = OpenFileSource(FixturePath(GetParam()));
  ASSERT_TRUE(file);
  std::optional<fuzz::ImageMap> map = fuzz::ImageMap::Load(*file);
  ASSERT_TRUE(map);
  const std::vector<fuzz::MapItem>& items = map->items();
  // The first regular file or directory whose last item ends a leaf.
  for (size_t i = 0; i + 1 < items.size(); ++i) {
    const fuzz::MapItem& last = items[i];
    const fuzz::MapItem& next = items[i + 1];
    // The object must also change at the boundary. If (2,5) ends leaf 10 and (2,7) starts leaf 11,
    // the pair qualifies; if (2,5) continues in leaf 11, destroying that leaf would damage the
    // object under test itself.
    if (last.leaf == next.leaf || (last.key.dirId == next.key.dirId && last.key.objectId == next.key.objectId)) continue;
    const std::vector<fuzz::MapItem> stat = map->ItemsOf(last.key.dirId, last.key.objectId, fuzz::kStat);
    if (stat.size() != 1) continue;
    // The mode is stored low byte first: bytes A4 81 give 0x81A4, whose top four bits, 0x8000,
    // mark a regular file. A directory such as 0x41ED gives 0x4000, and a symlink (0xA000) is
    // passed over.
    const uint16_t mode = map->Read(stat[0].bodyAt, 2)[0] | map->Read(stat[0].bodyAt, 2)[1] << 8;
    const bool regular = (mode & 0xF000) == 0x8000, directory = (mode & 0xF000) == 0x4000;
    if (!regular && !directory) continue;
    const ObjectKey key{last.key.dirId, last.key.objectId};
    const Seen sound = Observe(*file, key);
    // The undamaged read has to succeed, or there is no baseline to compare with.
    ASSERT_EQ(sound.failure, Error::Invalid) << ErrorText(sound.failure);
    if (sound.bytes.size() > kLargestRead) continue;
    Patch patch;
    // Overwrites the entire block, header included, but only in the overlay; the fixture file
    // stays as it is.
    patch.Fill(map->BlockAt(next.leaf), map->blockSize, 0xA5);
    const Seen damaged = Observe(MakePatchedSource(*file, patch), key);
    SCOPED_TRACE("object (" + std::to_string(key.dirId) + "," + std::to_string(key.objectId) + "), leaf " +
                 std::to_string(next.leaf) + " destroyed");
    // Checked apart from the content, since a listing could deliver every entry and still end in
    // an error.
    EXPECT_EQ(damaged.failure, Error::Invalid) << ErrorText(damaged.failure);
    EXPECT_EQ(damaged.bytes, sound.bytes);
    EXPECT_EQ(damaged.names, sound.names);
    std::cout << "[neighbour] " << GetParam() << ": " << (regular ? "file" : "directory") << " (" << key.dirId << ","
              << key.objectId << "), " << (regular ? sound.bytes.size() : sound.names.size())
              << (regular ? " bytes" : " entries") << " unchanged\n";
    return;
  }
  GTEST_SKIP() << "no leaf of this image ends with the last item of an object";
}

INSTANTIATE_TEST_SUITE_P(Fixtures, RightNeighbour,
                         testing::Values("sample.img", "bs512.img", "bs1024.img", "bs2048.img", "bs8192.img",
                                         "collide-r5.img", "collide-tea.img", "dir100k.img", "empty-3.6.img",
                                         "notail-3.6.img", "old-super.img", "shapes-3.5.img", "shapes-3.6.img",
                                         "tea-3.6.img", "journal-small.img", "journal-wrap.img"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           std::string name = info.param;
                           // Test names may hold only letters, digits and underscores, so
                           // "shapes-3.6.img" becomes "shapes_3_6". Every fixture listed above
                           // must end in a four-character extension, and the results must stay
                           // distinct.
                           name = name.substr(0, name.size() - 4);  // ".img"
                           std::replace(name.begin(), name.end(), '-', '_');
                           std::replace(name.begin(), name.end(), '.', '_');
                           return name;
                         });

}  // namespace
}  // namespace pelidor::test
