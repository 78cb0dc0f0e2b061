// A journal in the other place the format allows: relocated, with its own
// size, here on a file system of 1 KiB blocks.
//
// What the image is: journal-relocated.img was made once with Debian's
// reiserfsprogs 3.6.27,
//   mkreiserfs -f -f -q --format 3.6 -h r5 -b 1024 -o 300 -s 600
//     -u 5a3e0c1d-0000-4000-8000-0000000000a1 -l relocated IMG 4096
// so its log is blocks 300..898 (599 blocks), its header block 899 and its
// root leaf 900; the super block says "ReIsEr3Fs".
//
// What was and was not confirmed on a kernel-written image: the placement
// (super block fields, the header block after the log, the header's copy of
// the journal fields) comes from the tool, and no kernel ever mounted this
// image. The transactions below are written by this test by the format's
// rules; the same rules read the kernel's own transactions on the
// journal-small and journal-wrap fixtures (standard position, 4 KiB blocks,
// short transactions). Not seen from a kernel: a log that does not start at
// block 18, 1 KiB journal blocks, and a transaction longer than its
// description holds (more than 250 blocks here), whose last real block
// numbers sit in the commit block.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fixtures.h"
#include "format/superblock.h"
#include "fs/volume.h"
#include "journal/journal_walk.h"
#include "journal/replay.h"
#include "journal_summary.h"
#include "journal_writer.h"

namespace pelidor {
namespace {

constexpr uint32_t kBlock = 1024;
constexpr uint32_t kSuperBlock = 64;  // 65536 / 1024
constexpr uint32_t kLogFirst = 300;
constexpr uint32_t kLogSize = 599;
constexpr uint32_t kHeaderBlock = 899;
constexpr uint32_t kPerDescription = (kBlock - 24) / 4;  // 250

std::vector<uint8_t> Tagged(uint32_t tag) {
  std::vector<uint8_t> block(kBlock);
  for (uint32_t i = 0; i < kBlock; ++i) block[i] = static_cast<uint8_t>(tag * 13 + i / 4);
  return block;
}

std::vector<uint8_t> BlockOf(const std::vector<uint8_t>& image, uint32_t block) {
  auto begin = image.begin() + static_cast<std::ptrdiff_t>(uint64_t{block} * kBlock);
  return std::vector<uint8_t>(begin, begin + kBlock);
}

// The super block with a new label and free count, as a mount would log it.
std::vector<uint8_t> SuperBlockWith(const std::vector<uint8_t>& image, const char* label, uint32_t freeBlocks) {
  std::vector<uint8_t> block = BlockOf(image, kSuperBlock);
  std::memset(block.data() + 100, 0, 16);
  std::memcpy(block.data() + 100, label, std::strlen(label));
  for (int i = 0; i < 4; ++i) block[4 + i] = static_cast<uint8_t>(freeBlocks >> (8 * i));
  return block;
}

void Put32(std::vector<uint8_t>& image, uint64_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) image.at(at + i) = static_cast<uint8_t>(value >> (8 * i));
}

SuperBlock SuperOf(const ByteSource& source) {
  Result<SuperBlock> sb = ReadSuperBlock(source);
  if (!sb) throw std::runtime_error("super block refused");
  return *sb;
}

struct Relocated : testing::Test {
  std::vector<uint8_t> image = test::LoadImage(test::FixturePath("journal-relocated.img"));
  test::JournalGeometry g = test::GeometryOf(image);

  // Transaction 8 at log index 590: the super block, then 252 blocks
  // 1000..1251, so it runs past the log's end and its last three real
  // block numbers go into the commit block. Transaction 9 follows: block
  // 1000 again and the super block again, both newer.
  std::vector<test::LoggedBlock> first, second;
  void SetUp() override {
    ASSERT_EQ(g.blockSize, kBlock);
    ASSERT_EQ(g.firstBlock, kLogFirst);
    ASSERT_EQ(g.size, kLogSize);
    first.push_back({kSuperBlock, SuperBlockWith(image, "first", 3000)});
    for (uint32_t b = 1000; b < 1252; ++b) first.push_back({b, Tagged(b)});
    second.push_back({1000, Tagged(7)});
    second.push_back({kSuperBlock, SuperBlockWith(image, "replayed", 2999)});
  }
  uint32_t WriteBoth() {
    test::WriteJournalHeader(image, g, /*lastFlush=*/7, /*firstUnflushed=*/590, /*mountId=*/3);
    uint32_t next = test::WriteTransaction(image, g, 590, 8, 3, first);
    return test::WriteTransaction(image, g, next, 9, 3, second);
  }
  SourcePtr Source() const { return MakeBorrowedMemorySource(image.data(), image.size()); }
};

TEST_F(Relocated, AsTheToolMadeItThereIsNothingToReplay) {
  SourcePtr source = Source();
  const SuperBlock sb = SuperOf(*source);
  EXPECT_TRUE(sb.nonStandardJournal);
  Result<JournalWalk> walk = WalkJournal(*source, sb);
  ASSERT_TRUE(walk) << ErrorText(walk.error());
  EXPECT_EQ(walk->BlockAt(walk->size), kLogFirst);
  EXPECT_TRUE(walk->transactions.empty());
  EXPECT_EQ(*ApplyJournal(source, sb), source);
}

TEST_F(Relocated, WrittenTransactionsReplayAndTheNewestCopyWins) {
  ASSERT_EQ(WriteBoth(), (590 + 255 + 4) % kLogSize);
  SourcePtr source = Source();
  const SuperBlock sb = SuperOf(*source);
  EXPECT_STREQ(sb.label, "relocated");

  Result<JournalWalk> walk = WalkJournal(*source, sb);
  ASSERT_TRUE(walk) << ErrorText(walk.error());
  ASSERT_EQ(walk->transactions.size(), 2u);
  const JournalTransaction& t8 = walk->transactions[0];
  EXPECT_EQ(t8.id, 8u);
  EXPECT_TRUE(t8.Wraps());
  EXPECT_EQ(walk->BlockAt(t8.commitIndex), kLogFirst + (590 + 254) % kLogSize);
  ASSERT_EQ(t8.Length(), 253u);
  EXPECT_GT(t8.Length(), kPerDescription);
  for (uint32_t i = 0; i < t8.Length(); ++i) EXPECT_EQ(t8.homeBlocks[i], first[i].home) << "logged block " << i;
  EXPECT_EQ(walk->transactions[1].id, 9u);
  EXPECT_FALSE(walk->transactions[1].Wraps());

  SourcePtr view = *ApplyJournal(source, sb);
  std::vector<uint8_t> block(kBlock);
  ASSERT_TRUE(view->ReadAt(uint64_t{1000} * kBlock, block.data(), kBlock));
  EXPECT_EQ(block, Tagged(7)) << "transaction 9's copy";
  for (uint32_t b : {1001u, 1249u, 1250u, 1251u}) {  // the last three: named in the commit block
    ASSERT_TRUE(view->ReadAt(uint64_t{b} * kBlock, block.data(), kBlock));
    EXPECT_EQ(block, Tagged(b)) << "block " << b;
  }
  ASSERT_TRUE(view->ReadAt(uint64_t{1252} * kBlock, block.data(), kBlock));
  EXPECT_EQ(block, BlockOf(image, 1252)) << "not logged: as on disk";

  // The super block is read again through the replay.
  const SuperBlock replayed = SuperOf(*view);
  EXPECT_STREQ(replayed.label, "replayed");
  EXPECT_EQ(replayed.freeBlocks, 2999u);
}

TEST_F(Relocated, DamageInTheCommitsPartOfTheBlockListDropsTheTransaction) {
  WriteBoth();
  // The commit of transaction 8 lists the real blocks 250..252 after its
  // 8-byte head; name a block past the file system's end there.
  uint64_t commit = kLogFirst + (590 + 254) % kLogSize;
  Put32(image, commit * kBlock + 8 + 4 * 2, 4096);
  SourcePtr source = Source();
  const SuperBlock sb = SuperOf(*source);
  Result<JournalWalk> walk = WalkJournal(*source, sb);
  ASSERT_TRUE(walk);
  EXPECT_TRUE(walk->transactions.empty());
  EXPECT_EQ(walk->end, JournalEnd::BlockOutOfRange) << JournalEndText(walk->end);
  EXPECT_EQ(*ApplyJournal(source, sb), source);
}

TEST_F(Relocated, HeaderThatStillNamesTheStandardPlaceIsNotTrusted) {
  WriteBoth();
  // A header copy saying the log starts at block 18 (where a standard
  // journal would) does not describe this journal.
  Put32(image, uint64_t{kHeaderBlock} * kBlock + 12, 18);
  SourcePtr source = Source();
  const SuperBlock sb = SuperOf(*source);
  Result<JournalWalk> walk = WalkJournal(*source, sb);
  ASSERT_FALSE(walk);
  EXPECT_EQ(walk.error(), Error::Corrupt);
}

TEST_F(Relocated, TheTreeIsReadThroughTheReplay) {
  // Transaction 9 also logs the root leaf (block 900) with another mtime in
  // the root's stat data: item 0, whose body starts at the location in
  // bytes 20..21 of its item head (at 24); a v2 stat data keeps mtime at 28.
  std::vector<uint8_t> leaf = BlockOf(image, 900);
  uint32_t body = leaf[24 + 20] | (leaf[24 + 21] << 8);
  ASSERT_LE(body + 44, kBlock);
  Put32(leaf, body + 28, 0x5A5A5A5A);
  second.push_back({900, leaf});
  WriteBoth();

  for (bool replay : {true, false}) {
    SCOPED_TRACE(replay ? "replay" : "no replay");
    VolumeOptions options;
    options.replayJournal = replay;
    Result<std::unique_ptr<Volume>> volume = Volume::Open(Source(), options);
    ASSERT_TRUE(volume) << ErrorText(volume.error());
    EXPECT_STREQ((*volume)->Super().label, replay ? "replayed" : "relocated");
    Result<ObjectStat> root = (*volume)->Lookup("/");
    ASSERT_TRUE(root);
    EXPECT_EQ(root->mtime == 0x5A5A5A5A, replay);
  }
}

}  // namespace
}  // namespace pelidor
