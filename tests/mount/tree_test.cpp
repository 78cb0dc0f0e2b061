// Each public fixture, mounted and walked through the kernel, against the
// manifest the kernel wrote when it had the disk mounted itself.
#include <gtest/gtest.h>

#include "discovery/detect.h"
#include "fixtures.h"
#include "manifest.h"
#include "mounted.h"
#include "walk.h"

namespace pelidor::test {
namespace {

struct TreeCase {
  const char* label;
  const char* image;     // what PELIDOR_DISKS names
  const char* part;      // "" for a bare partition, else "#N"
  const char* manifest;
  bool replay = true;
};

// The journal images both ways: replayed (the kernel's view after it
// replayed the journal) and with PELIDOR_NO_REPLAY (the state before).
const TreeCase kTrees[] = {
    {"sample", "sample.img", "", "sample.manifest"},
    {"shapes36", "shapes-3.6.img", "", "shapes-3.6.manifest"},
    {"shapes35", "shapes-3.5.img", "", "shapes-3.5.manifest"},
    {"notail36", "notail-3.6.img", "", "notail-3.6.manifest"},
    {"tea36", "tea-3.6.img", "", "tea-3.6.manifest"},
    {"empty36", "empty-3.6.img", "", "empty-3.6.manifest"},
    {"dir100k", "dir100k.img", "", "dir100k.manifest"},
    {"collideR5", "collide-r5.img", "", "collide-r5.manifest"},
    {"collideTea", "collide-tea.img", "", "collide-tea.manifest"},
    {"journalSmall", "journal-small.img", "", "journal-small.manifest"},
    {"journalWrap", "journal-wrap.img", "", "journal-wrap.manifest"},
    {"journalSmallUnreplayed", "journal-small.img", "", "journal-small.before.manifest", false},
    {"journalWrapUnreplayed", "journal-wrap.img", "", "journal-wrap.before.manifest", false},
    {"mbrPart2", "disk-mbr.img", "#2", "disk-mbr.p2.manifest"},
    {"mbrPart5", "disk-mbr.img", "#5", "disk-mbr.p5.manifest"},
    {"gptPart1", "disk-gpt.img", "#1", "disk-gpt.p1.manifest"},
    {"gptPart3", "disk-gpt.img", "#3", "disk-gpt.p3.manifest"},
    {"xattr36", "xattr-3.6.img", "", "xattr-3.6.manifest"},
};

void PrintTo(const TreeCase& c, std::ostream* os) { *os << c.label; }

class MountTree : public ::testing::TestWithParam<TreeCase> {};

TEST_P(MountTree, MatchesManifest) {
  PELIDOR_REQUIRE_FUSE();
  const TreeCase& c = GetParam();
  const std::string image = FixturePath(c.image);
  const std::string name = image + c.part;
  std::map<std::string, std::string> env;
  if (!c.replay) env.emplace("PELIDOR_NO_REPLAY", "1");

  std::string error;
  auto mounted = Mounted::Start(image, name, error, {}, env);
  ASSERT_TRUE(mounted) << error;

  auto partition = OpenPartitionByName(name);
  ASSERT_TRUE(partition.ok());
  VolumeOptions options;
  options.replayJournal = c.replay;
  auto volume = Volume::Open(*partition, options);
  ASSERT_TRUE(volume.ok());

  ExpectTreeMatches(mounted->root(), ReadManifest(FixturePath(c.manifest)), **volume);
  EXPECT_EQ(mounted->Unmount(), 0) << mounted->DaemonErrors();
}

INSTANTIATE_TEST_SUITE_P(Fixtures, MountTree, ::testing::ValuesIn(kTrees),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace pelidor::test
