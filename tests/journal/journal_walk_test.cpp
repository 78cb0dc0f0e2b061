// The transactions a replay applies, checked against what the kernel
// replayed on the fixture images, and the same journals damaged in memory:
// the walk keeps what is sound before the damage and the partition reads as
// that transaction left it.
#include "journal/journal_walk.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "fixtures.h"
#include "format/superblock.h"
#include "fs/volume.h"
#include "journal/replay.h"
#include "journal_summary.h"
#include "journal_writer.h"

namespace pelidor {
namespace {

using test::FixturePath;

constexpr uint32_t kBlock = 4096;  // every journal fixture

void Put32(std::vector<uint8_t>& image, uint64_t block, uint32_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) image.at(block * kBlock + at + i) = static_cast<uint8_t>(value >> (8 * i));
}
void ZeroBlock(std::vector<uint8_t>& image, uint64_t block) {
  std::memset(image.data() + block * kBlock, 0, kBlock);
}

SuperBlock SuperOf(const ByteSource& source) {
  Result<SuperBlock> sb = ReadSuperBlock(source);
  if (!sb) throw std::runtime_error("fixture super block refused");
  return *sb;
}

// The partition through ApplyJournal must equal `expected`, block for block.
void ExpectReadsAs(SourcePtr source, const SuperBlock& sb, const std::vector<uint8_t>& expected) {
  SourcePtr view = *ApplyJournal(source, sb);
  ASSERT_NE(view, nullptr);
  std::vector<uint8_t> seen(expected.size());
  ASSERT_TRUE(view->ReadAt(0, seen.data(), seen.size()));
  for (size_t block = 0; block < expected.size() / kBlock; ++block)
    ASSERT_EQ(0, std::memcmp(seen.data() + block * kBlock, expected.data() + block * kBlock, kBlock))
        << "block " << block;
}

// --- The kernel-written journals -------------------------------------------

class JournalFixture : public testing::TestWithParam<const char*> {};

TEST_P(JournalFixture, WalkFindsExactlyTheTransactionsTheKernelReplayed) {
  const std::string name = GetParam();
  const test::JournalSummary summary = test::ReadJournalSummary(FixturePath(name + ".journal"));
  const std::vector<uint8_t> image = test::LoadImage(FixturePath(name + ".img"));
  SourcePtr source = MakeBorrowedMemorySource(image.data(), image.size());
  const SuperBlock sb = SuperOf(*source);

  Result<JournalWalk> walk = WalkJournal(*source, sb);
  ASSERT_TRUE(walk) << ErrorText(walk.error());
  EXPECT_EQ(walk->firstBlock, summary.firstBlock);
  EXPECT_EQ(walk->size, summary.size);
  EXPECT_EQ(walk->BlockAt(walk->size), summary.firstBlock) << "index past the log's end goes on at its start";
  EXPECT_EQ(walk->header.lastFlushTransId, summary.lastFlushTransId);
  EXPECT_EQ(walk->header.firstUnflushedOffset, summary.firstUnflushedOffset);
  EXPECT_EQ(walk->header.mountId, summary.mountId);
  EXPECT_EQ(walk->end, JournalEnd::EndOfChain) << JournalEndText(walk->end);
  EXPECT_EQ(walk->endIndex, summary.nextOffset);

  ASSERT_EQ(walk->transactions.size(), summary.transactions.size());
  bool chainWraps = false;
  for (size_t i = 0; i < summary.transactions.size(); ++i) {
    const JournalTransaction& got = walk->transactions[i];
    const test::SummaryTransaction& want = summary.transactions[i];
    SCOPED_TRACE("transaction " + std::to_string(want.id));
    EXPECT_EQ(got.id, want.id);
    EXPECT_EQ(got.mountId, want.mountId);
    EXPECT_EQ(walk->BlockAt(got.descriptionIndex), want.descriptionBlock);
    EXPECT_EQ(got.Length(), want.length);
    EXPECT_EQ(walk->BlockAt(got.commitIndex), want.commitBlock);
    EXPECT_EQ(got.Wraps(), want.wraps);
    EXPECT_EQ(got.homeBlocks, want.homeBlocks);
    if (i > 0 && got.descriptionIndex < walk->transactions[i - 1].descriptionIndex) chainWraps = true;
  }
  EXPECT_EQ(chainWraps, summary.crossesEnd);

  ExpectReadsAs(source, sb, test::ReplayedImage(image, summary, summary.transactions.back().id, kBlock));
}

INSTANTIATE_TEST_SUITE_P(Kernel, JournalFixture, testing::Values("journal-small", "journal-wrap"),
                         [](const auto& info) { return std::string(info.param) == "journal-small" ? "Small" : "Wrap"; });

// Every other fixture was unmounted cleanly: its journal holds nothing to
// replay, and the partition is handed back untouched.
TEST(CleanJournal, EveryCleanFixtureReplaysNothing) {
  struct Place {
    const char* image;
    uint64_t firstSector, sectors;  // 0, 0: the whole image
  };
  const Place places[] = {
      {"sample.img", 0, 0},      {"empty-3.6.img", 0, 0},      {"tea-3.6.img", 0, 0},
      {"shapes-3.6.img", 0, 0},  {"shapes-3.5.img", 0, 0},     {"notail-3.6.img", 0, 0},
      {"dir100k.img", 0, 0},     {"collide-r5.img", 0, 0},     {"collide-tea.img", 0, 0},
      {"disk-mbr.img", 10240, 6144}, {"disk-mbr.img", 18432, 6144}, {"disk-gpt.img", 2048, 6144},
      {"disk-gpt.img", 24576, 6144},
  };
  for (const Place& place : places) {
    SCOPED_TRACE(std::string(place.image) + " at sector " + std::to_string(place.firstSector));
    Result<SourcePtr> file = OpenFileSource(FixturePath(place.image));
    ASSERT_TRUE(file);
    SourcePtr source = place.sectors == 0 ? *file : MakeSliceSource(*file, place.firstSector * 512, place.sectors * 512);
    const SuperBlock sb = SuperOf(*source);
    Result<JournalWalk> walk = WalkJournal(*source, sb);
    ASSERT_TRUE(walk) << ErrorText(walk.error());
    EXPECT_TRUE(walk->transactions.empty());
    EXPECT_EQ(walk->end, JournalEnd::EndOfChain) << JournalEndText(walk->end);
    EXPECT_EQ(*ApplyJournal(source, sb), source);
  }
}

// --- Damaged journals -------------------------------------------------------

struct Damage {
  const char* name;
  const char* image;
  std::function<void(std::vector<uint8_t>&)> apply;
  uint32_t lastKept;              // id of the last transaction still replayed; 0: none
  std::optional<Error> refused;   // the walk refuses the journal as a whole
  JournalEnd end;                 // otherwise, why it stopped
  uint32_t named = 0;             // the home block the report names as the damage's place
};

// Block positions from the fixtures' summaries: journal-small's log is
// blocks 18..529 and its header block 530; transaction 20 has its commit in
// block 68, 21 its description in 69, and so on.
const Damage kDamages[] = {
    {"commit id does not match", "journal-small", [](auto& m) { Put32(m, 68, 0, 999); }, 19, {}, JournalEnd::BadCommit},
    {"commit length does not match", "journal-small", [](auto& m) { Put32(m, 68, 4, 5); }, 19, {}, JournalEnd::BadCommit},
    {"last transaction cut short, no commit", "journal-small", [](auto& m) { ZeroBlock(m, 115); }, 27, {},
     JournalEnd::BadCommit},
    {"description names the block just past the end", "journal-small", [](auto& m) { Put32(m, 78, 12 + 4 * 2, 1024); },
     22, {}, JournalEnd::BlockOutOfRange, 1024},
    {"description names a block far past the end", "journal-small", [](auto& m) { Put32(m, 78, 12, 0xFFFFFFFF); }, 22,
     {}, JournalEnd::BlockOutOfRange, 0xFFFFFFFF},
    // Transaction 23's description (block 78) names homes inside the log
    // (18..529) and its header (530): replaying them would rewrite the
    // journal being read.
    {"description names the log's first block", "journal-small", [](auto& m) { Put32(m, 78, 12 + 4 * 1, 18); }, 22,
     {}, JournalEnd::HomeInJournal, 18},
    {"description names the log's last block", "journal-small", [](auto& m) { Put32(m, 78, 12, 529); }, 22, {},
     JournalEnd::HomeInJournal, 529},
    {"description names the journal header", "journal-small", [](auto& m) { Put32(m, 78, 12 + 4 * 2, 530); }, 22, {},
     JournalEnd::HomeInJournal, 530},
    {"description magic damaged", "journal-small", [](auto& m) { m[47 * kBlock + kBlock - 12] ^= 1; }, 16, {},
     JournalEnd::EndOfChain},
    {"length above the transaction maximum", "journal-small", [](auto& m) { Put32(m, 69, 4, 257); }, 20, {},
     JournalEnd::BadLength},
    {"length that would overflow an index", "journal-small", [](auto& m) { Put32(m, 69, 4, 0xFFFFFFFF); }, 20, {},
     JournalEnd::BadLength},
    {"length zero", "journal-small", [](auto& m) { Put32(m, 69, 4, 0); }, 20, {}, JournalEnd::BadLength},
    {"id skips one", "journal-small",
     [](auto& m) {
       Put32(m, 75, 0, 23);
       Put32(m, 77, 0, 23);
     },
     21, {}, JournalEnd::IdGap},
    {"another mount's transaction", "journal-small", [](auto& m) { Put32(m, 92, 8, 12); }, 24, {}, JournalEnd::EndOfChain},
    {"logged super block not sound", "journal-small", [](auto& m) { m[86 * kBlock + 52] = 'X'; }, 23, {},
     JournalEnd::BadSuperBlock},
    {"logged super block with another block size", "journal-small", [](auto& m) { m[86 * kBlock + 45] = 0x08; }, 23, {},
     JournalEnd::BadSuperBlock},
    {"header says the whole chain was flushed", "journal-small", [](auto& m) { Put32(m, 530, 0, 28); }, 0, {},
     JournalEnd::EndOfChain},
    {"header points just past the journal", "journal-small", [](auto& m) { Put32(m, 530, 4, 512); }, 0, Error::Corrupt,
     {}},
    {"header points far outside the journal", "journal-small", [](auto& m) { Put32(m, 530, 4, 0xFFFFFFF0); }, 0,
     Error::Corrupt, {}},
    {"header names another journal", "journal-small", [](auto& m) { Put32(m, 530, 28, 0x12345678); }, 0, Error::Corrupt,
     {}},
    {"header names another size", "journal-small", [](auto& m) { Put32(m, 530, 20, 600); }, 0, Error::Corrupt, {}},
    // journal-wrap: the chain starts at block 418, transaction 164 commits
    // in the log's last block (529), 165 starts at its first (18), 176
    // commits in block 81.
    {"commit in the log's last block cut short", "journal-wrap", [](auto& m) { ZeroBlock(m, 529); }, 163, {},
     JournalEnd::BadCommit},
    {"first transaction after the wrap damaged", "journal-wrap", [](auto& m) { m[18 * kBlock + kBlock - 12] = 0; }, 164,
     {}, JournalEnd::EndOfChain},
    {"last transaction cut short, no commit", "journal-wrap", [](auto& m) { ZeroBlock(m, 81); }, 175, {},
     JournalEnd::BadCommit},
};

TEST(DamagedJournal, ReplaysWhatIsSoundBeforeTheDamageAndReadsAsItLeftThePartition) {
  for (const Damage& d : kDamages) {
    SCOPED_TRACE(std::string(d.image) + ": " + d.name);
    const test::JournalSummary summary = test::ReadJournalSummary(FixturePath(std::string(d.image) + ".journal"));
    std::vector<uint8_t> image = test::LoadImage(FixturePath(std::string(d.image) + ".img"));
    d.apply(image);
    SourcePtr source = MakeBorrowedMemorySource(image.data(), image.size());
    const SuperBlock sb = SuperOf(*source);

    Result<JournalWalk> walk = WalkJournal(*source, sb);
    if (d.refused) {
      ASSERT_FALSE(walk);
      EXPECT_EQ(walk.error(), *d.refused);
      EXPECT_EQ(*ApplyJournal(source, sb), source);
      continue;
    }
    ASSERT_TRUE(walk) << ErrorText(walk.error());
    EXPECT_EQ(walk->end, d.end) << JournalEndText(walk->end);
    std::vector<uint32_t> ids, want;
    for (const JournalTransaction& t : walk->transactions) ids.push_back(t.id);
    for (const test::SummaryTransaction& t : summary.transactions)
      if (t.id <= d.lastKept) want.push_back(t.id);
    EXPECT_EQ(ids, want);
    ExpectReadsAs(source, sb, test::ReplayedImage(image, summary, d.lastKept, kBlock));

    // The report tells where the chain ended, and what it named there.
    ReplayReport report;
    ASSERT_TRUE(ApplyJournal(source, sb, &report));
    EXPECT_EQ(report.transactions, want.size());
    EXPECT_EQ(report.endedNormally, d.end == JournalEnd::EndOfChain);
    EXPECT_EQ(report.endBlock, walk->BlockAt(walk->endIndex));
    EXPECT_EQ(report.unreplayed, 0u);
    if (d.named != 0) {
      EXPECT_EQ(walk->endHome, d.named);
      EXPECT_NE(report.endReason.find("(block " + std::to_string(d.named) + ")"), std::string::npos) << report.endReason;
    }
  }
}

// With replay off the journal is only counted: the committed transactions a
// replay would apply, told as left unreplayed; a journal that cannot be
// walked is told as unknown and never fails the open.
TEST(UnreplayedJournal, ReplayOffCountsTheTransactionsLeftAndNeverFailsTheOpen) {
  struct Case {
    const char* name;
    const char* image;
    std::function<void(std::vector<uint8_t>&)> apply;
    std::optional<uint32_t> unreplayed;  // nullopt: told as unknown
  };
  const Case cases[] = {
      {"kernel journal", "journal-small", [](auto&) {}, 15},
      {"kernel journal that wraps", "journal-wrap", [](auto&) {}, 37},
      {"clean journal", "sample", [](auto&) {}, 0},
      {"chain damaged at transaction 21", "journal-small", [](auto& m) { Put32(m, 69, 4, 0); }, 7},
      {"home block inside the journal", "journal-small", [](auto& m) { Put32(m, 78, 12, 529); }, 9},
      {"header damaged", "journal-small", [](auto& m) { Put32(m, 530, 28, 0x12345678); }, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> image = test::LoadImage(FixturePath(std::string(c.image) + ".img"));
    c.apply(image);
    SourcePtr source = MakeBorrowedMemorySource(image.data(), image.size());
    VolumeOptions noReplay;
    noReplay.replayJournal = false;
    Result<std::unique_ptr<Volume>> volume = Volume::Open(source, noReplay);
    ASSERT_TRUE(volume) << ErrorText(volume.error());
    const ReplayReport report = (*volume)->Replay();
    EXPECT_EQ(report.unreplayed, c.unreplayed);
    EXPECT_EQ(report.transactions, 0u);
    EXPECT_EQ(report.blocks, 0u);
    if (c.unreplayed && *c.unreplayed != 0) {
      // Replay on applies exactly what replay off counted.
      Result<std::unique_ptr<Volume>> replayed = Volume::Open(source, VolumeOptions{});
      ASSERT_TRUE(replayed);
      EXPECT_EQ((*replayed)->Replay().transactions, *c.unreplayed);
      EXPECT_EQ((*replayed)->Replay().unreplayed, 0u);
    }
  }
}

// Where the journal itself cannot be where the super block says.
TEST(DamagedJournal, ASuperBlockNamingAnImpossibleJournalMeansNoReplay) {
  const std::vector<uint8_t> image = test::LoadImage(FixturePath("journal-small.img"));
  SourcePtr source = MakeBorrowedMemorySource(image.data(), image.size());
  const SuperBlock good = SuperOf(*source);
  struct Case {
    const char* name;
    std::function<void(SuperBlock&)> apply;
    Error error;
  };
  const Case cases[] = {
      {"journal on another device", [](SuperBlock& s) { s.journalDevice = 0x0801; }, Error::Unsupported},
      {"header block at the file system's end", [](SuperBlock& s) { s.journalFirstBlock = s.blockCount - s.journalSize; },
       Error::OutOfRange},
      {"size that overflows", [](SuperBlock& s) { s.journalSize = 0xFFFFFFFF; }, Error::OutOfRange},
      {"size too small for a transaction", [](SuperBlock& s) { s.journalSize = 2; }, Error::OutOfRange},
      {"log over the super block", [](SuperBlock& s) { s.journalFirstBlock = 10; }, Error::Corrupt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SuperBlock sb = good;
    c.apply(sb);
    Result<JournalWalk> walk = WalkJournal(*source, sb);
    ASSERT_FALSE(walk);
    EXPECT_EQ(walk.error(), c.error);
    EXPECT_EQ(*ApplyJournal(source, sb), source);
  }
}

// A disk that fails to read part of its journal.
class FailingSource final : public ByteSource {
 public:
  FailingSource(SourcePtr base, uint64_t badBlock) : base_(std::move(base)), bad_(badBlock) {}
  uint64_t Size() const override { return base_->Size(); }
  Status ReadAt(uint64_t offset, void* buffer, size_t length) const override {
    if (length != 0 && offset / kBlock <= bad_ && (offset + length - 1) / kBlock >= bad_) return Error::Io;
    return base_->ReadAt(offset, buffer, length);
  }

 private:
  SourcePtr base_;
  uint64_t bad_;
};

TEST(DamagedJournal, UnreadableJournalBlocksFailTheOpen) {
  const std::vector<uint8_t> image = test::LoadImage(FixturePath("journal-small.img"));
  SourcePtr memory = MakeBorrowedMemorySource(image.data(), image.size());
  const SuperBlock sb = SuperOf(*memory);

  // The commit block of transaction 19, the header block, the description
  // of the first transaction: a failing disk, never the older view passed
  // off as the current one.
  for (uint64_t bad : {62u, 530u, 35u}) {
    SCOPED_TRACE(bad);
    auto failing = std::make_shared<FailingSource>(memory, bad);
    Result<JournalWalk> walk = WalkJournal(*failing, sb);
    ASSERT_FALSE(walk);
    EXPECT_EQ(walk.error(), Error::Io);
    Result<SourcePtr> view = ApplyJournal(failing, sb);
    ASSERT_FALSE(view);
    EXPECT_EQ(view.error(), Error::Io);
    Result<std::unique_ptr<Volume>> volume = Volume::Open(failing, VolumeOptions{});
    ASSERT_FALSE(volume);
    EXPECT_EQ(volume.error(), Error::Io);
    // Without replay the journal is only counted, and a failing read there
    // leaves the count unknown, never the open failed.
    VolumeOptions noReplay;
    noReplay.replayJournal = false;
    Result<std::unique_ptr<Volume>> untouched = Volume::Open(failing, noReplay);
    ASSERT_TRUE(untouched);
    EXPECT_EQ((*untouched)->Replay().unreplayed, std::nullopt);
  }
}

// --- The bound on the walk ---------------------------------------------------

// A clean image whose journal is rewritten, by the format's rules, as an
// 8-block log (blocks 18..25, header in 26) for hand-made chains.
struct TinyJournal {
  std::vector<uint8_t> image = test::LoadImage(FixturePath("sample.img"));
  test::JournalGeometry g;
  TinyJournal() {
    Put32(image, 16, 20, 8);  // the super block's journal size
    g = test::GeometryOf(image);
    test::WriteJournalHeader(image, g, /*lastFlush=*/0, /*firstUnflushed=*/0, /*mountId=*/5);
  }
  std::vector<test::LoggedBlock> Blocks(uint32_t firstHome, uint32_t count) const {
    std::vector<test::LoggedBlock> blocks;
    for (uint32_t i = 0; i < count; ++i)
      blocks.push_back({firstHome + i, std::vector<uint8_t>(g.blockSize, static_cast<uint8_t>(firstHome + i))});
    return blocks;
  }
  Result<JournalWalk> Walk() const {
    SourcePtr source = MakeBorrowedMemorySource(image.data(), image.size());
    return WalkJournal(*source, SuperOf(*source));
  }
};

TEST(JournalBound, AChainThatFillsTheLogExactlyIsReplayedWhole) {
  TinyJournal j;
  ASSERT_EQ(j.g.size, 8u);
  uint32_t next = test::WriteTransaction(j.image, j.g, 0, 1, 5, j.Blocks(600, 2));
  ASSERT_EQ(test::WriteTransaction(j.image, j.g, next, 2, 5, j.Blocks(610, 2)), 0u);
  Result<JournalWalk> walk = j.Walk();
  ASSERT_TRUE(walk);
  ASSERT_EQ(walk->transactions.size(), 2u);
  // Back at the start, the first description is met again: the chain's end.
  EXPECT_EQ(walk->end, JournalEnd::EndOfChain) << JournalEndText(walk->end);
}

TEST(JournalBound, AChainThatWouldReuseItsOwnLogBlocksStopsAtTheLogSize) {
  // Transaction 1 takes indices 0..5. Transaction 2 starts at 6, wraps and
  // commits at index 1, inside transaction 1's logged blocks; a third hides
  // in them as well (2..4). Each matches on its own: only the log's size
  // says that 2 and 3 overwrote a live transaction.
  TinyJournal j;
  test::WriteTransaction(j.image, j.g, 0, 1, 5, j.Blocks(600, 4));
  std::vector<test::LoggedBlock> second = j.Blocks(604, 2);
  second[1].content = test::LogBlock(j.image, j.g, 0);  // lands on index 0: keep 1's description as it is
  ASSERT_EQ(test::WriteTransaction(j.image, j.g, 6, 2, 5, second), 2u);
  ASSERT_EQ(test::WriteTransaction(j.image, j.g, 2, 3, 5, j.Blocks(606, 1)), 5u);

  Result<JournalWalk> walk = j.Walk();
  ASSERT_TRUE(walk);
  ASSERT_EQ(walk->transactions.size(), 1u);
  EXPECT_EQ(walk->transactions[0].id, 1u);
  EXPECT_EQ(walk->end, JournalEnd::PastJournal) << JournalEndText(walk->end);
  EXPECT_EQ(walk->endIndex, 6u);
}

}  // namespace
}  // namespace pelidor
