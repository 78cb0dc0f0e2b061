// Read-ahead changes no result: a large read shared among threads ends at
// damage where one read would, hints stay within their budget and are never
// sent with read-ahead off, and no worker runs once the instance is gone,
// even with hints still queued.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "abi/filesystem_impl.h"
#include "fixtures.h"
#include "fs/read_ahead.h"
#include "fs/volume.h"
#include "image.h"

namespace pelidor::test {
namespace {

constexpr uint64_t kBlock = 4096;
constexpr const char* kFile = "/big/300MiB";

std::string TaggedBlock(const std::string& label, uint64_t block) {
  std::string line = label + " block " + std::to_string(block) + "\n";
  std::string out;
  while (out.size() < kBlock) out += line;
  return out.substr(0, kBlock);
}

// Fails every read that would deliver one chosen block of content (found
// by its tag), and counts the hints: how many, how many bytes, and whether
// any arrives while none should.
class WatchedSource final : public ByteSource {
 public:
  WatchedSource(SourcePtr base, std::string failing, std::chrono::milliseconds hintDelay = {})
      : base_(std::move(base)), failing_(std::move(failing)), hintDelay_(hintDelay) {}
  uint64_t Size() const override { return base_->Size(); }
  Status ReadAt(uint64_t offset, void* buffer, size_t length) const override {
    if (Status s = base_->ReadAt(offset, buffer, length); !s) return s;
    Note(readBlocks, offset, length);
    if (failing_.empty()) return {};
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    for (uint64_t at = (kBlock - offset % kBlock) % kBlock; at + kBlock <= length; at += kBlock)
      if (std::memcmp(bytes + at, failing_.data(), kBlock) == 0) return Error::Io;
    return {};
  }
  void Prefetch(uint64_t offset, uint64_t length) const override {
    ++hints;
    hinted += length;
    largest = std::max<uint64_t>(largest, length);
    Note(hintedBlocks, offset, length);
    if (hintDelay_.count() != 0) std::this_thread::sleep_for(hintDelay_);
    base_->Prefetch(offset, length);
  }
  mutable std::atomic<int> hints{0};
  mutable std::atomic<uint64_t> hinted{0};
  mutable std::atomic<uint64_t> largest{0};

  // The blocks read and hinted so far.
  std::set<uint64_t> Blocks(bool hintedOnes) const {
    std::lock_guard lock(mutex_);
    return hintedOnes ? hintedBlocks : readBlocks;
  }
  void ForgetReads() const {
    std::lock_guard lock(mutex_);
    readBlocks.clear();
  }

 private:
  void Note(std::set<uint64_t>& blocks, uint64_t offset, uint64_t length) const {
    std::lock_guard lock(mutex_);
    for (uint64_t b = offset / kBlock; b * kBlock < offset + length; ++b) blocks.insert(b);
  }
  mutable std::mutex mutex_;
  mutable std::set<uint64_t> readBlocks, hintedBlocks;

  SourcePtr base_;
  std::string failing_;
  std::chrono::milliseconds hintDelay_;
};

SourcePtr Shapes() {
  Result<SourcePtr> source = OpenFileSource(FixturePath("shapes-3.6.img"));
  EXPECT_TRUE(source.ok());
  return source.ok() ? *source : nullptr;
}

// With its threads started, as the programs start them (a FileSystem
// starts them itself).
std::unique_ptr<Volume> OpenWith(SourcePtr source, size_t readAheadBytes, bool start = true) {
  VolumeOptions options;
  options.readAheadBytes = readAheadBytes;
  Result<std::unique_ptr<Volume>> volume = Volume::Open(std::move(source), options);
  EXPECT_TRUE(volume.ok());
  if (!volume.ok()) return nullptr;
  if (start) (*volume)->StartThreads();
  return std::move(*volume);
}

struct Outcome {
  bool ok;
  size_t count;
  Error error;
  std::vector<uint8_t> bytes;
  bool operator==(const Outcome&) const = default;
};

Outcome ReadOnce(const Volume& volume, uint64_t offset, size_t length) {
  Result<ObjectStat> stat = volume.Lookup(kFile);
  EXPECT_TRUE(stat.ok());
  std::vector<uint8_t> buffer(length);
  Result<size_t> got = volume.ReadFile(*stat, offset, buffer.data(), length);
  buffer.resize(got ? *got : 0);
  return Outcome{got.ok(), got ? *got : 0, got ? Error::Invalid : got.error(), std::move(buffer)};
}

// The damage in the first, a middle and the last part of a 60 MiB read, at
// its very start and just past its end: every budget reads what no
// read-ahead reads.
TEST(ReadAhead, SharedReadEndsAtDamageAsOneReadWould) {
  const std::string label = std::string(kFile).substr(1);  // the path inside the tree
  const uint64_t length = 60ull << 20;
  const uint64_t offset = 8 * kBlock;
  const uint64_t first = offset / kBlock, blocks = length / kBlock;
  for (uint64_t bad : {first, first + 3, first + blocks / 2 + 1, first + blocks - 1, first + blocks}) {
    SCOPED_TRACE("damaged block " + std::to_string(bad));
    auto off = OpenWith(std::make_shared<WatchedSource>(Shapes(), TaggedBlock(label, bad)), 0);
    ASSERT_NE(off, nullptr);
    const Outcome want = ReadOnce(*off, offset, length);
    if (bad == first) {
      EXPECT_FALSE(want.ok);
    } else {
      EXPECT_EQ(want.count, std::min(bad - first, blocks) * kBlock);
    }
    for (size_t budget : {size_t{64} << 10, VolumeOptions{}.readAheadBytes}) {
      auto on = OpenWith(std::make_shared<WatchedSource>(Shapes(), TaggedBlock(label, bad)), budget);
      ASSERT_NE(on, nullptr);
      EXPECT_TRUE(ReadOnce(*on, offset, length) == want) << "budget " << budget;
    }
  }
}

// Reads one after another through the file: the next blocks are hinted,
// never more than the budget at once, and not at all with read-ahead off
// (nor ever on Windows, which has no read-ahead).
#if defined(_WIN32)
constexpr bool kHints = false;
#else
constexpr bool kHints = true;
#endif

TEST(ReadAhead, HintsFollowAReadWithinTheBudget) {
  for (size_t budget : {size_t{0}, size_t{64} << 10, size_t{1} << 20}) {
    SCOPED_TRACE("budget " + std::to_string(budget));
    auto source = std::make_shared<WatchedSource>(Shapes(), "");
    {
      FileSystemPtr fs(CreateFileSystem(OpenWith(source, budget, false)));
      ASSERT_NE(fs, nullptr);
      const uint32_t h = fs->FileOpen(kFile);
      ASSERT_NE(h, kInvalidHandle);
      std::vector<uint8_t> buffer(128 << 10);
      for (int i = 0; i < 64; ++i) {
        uint32_t count = 0;
        ASSERT_NE(fs->FileRead(h, buffer.data(), static_cast<uint32_t>(buffer.size()), &count), 0);
        ASSERT_EQ(count, buffer.size());
      }
      // Queued hints are dropped at release: give a loaded machine's
      // workers time to send at least one (never a measure of speed).
      for (int wait = 0; budget != 0 && kHints && source->hints == 0 && wait < 1000; ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      fs->FileClose(h);
    }  // the workers are joined: every hint sent is counted
    if (budget == 0 || !kHints) {
      EXPECT_EQ(source->hints, 0);
    } else {
      EXPECT_GT(source->hints, 0);
      EXPECT_LE(source->largest, budget);
      // 8 MiB read: hinted once per half budget read, at most a budget ahead.
      EXPECT_LE(source->hinted, (8ull << 20) * 2 + budget);
    }
  }
}

// A file announced is hinted as the blocks its read then asks for: all of
// them, and runs that start and end on them. With read-ahead off (and on
// Windows) nothing is hinted.
TEST(ReadAhead, AnnouncedFileIsHintedAsTheBlocksItsReadAsksFor) {
  for (uint64_t length : {uint64_t{5000}, (uint64_t{3} << 20) + 100}) {
    SCOPED_TRACE("length " + std::to_string(length));
    // The blocks the read asks for, its leaves already cached.
    auto plain = std::make_shared<WatchedSource>(Shapes(), "");
    auto off = OpenWith(plain, 0);
    ASSERT_NE(off, nullptr);
    ASSERT_TRUE(ReadOnce(*off, 0, length).ok);
    plain->ForgetReads();
    ASSERT_TRUE(ReadOnce(*off, 0, length).ok);
    const std::set<uint64_t> wanted = plain->Blocks(false);
    ASSERT_GE(wanted.size(), (length + kBlock - 1) / kBlock);
    off->HintFile(*off->Lookup(kFile), length);
    EXPECT_EQ(plain->hints, 0);

    auto watched = std::make_shared<WatchedSource>(Shapes(), "");
    auto on = OpenWith(watched, 1 << 20);
    ASSERT_NE(on, nullptr);
    on->HintFile(*on->Lookup(kFile), length);
    if (!kHints) {
      EXPECT_EQ(watched->hints, 0);
      continue;
    }
    auto covered = [&] {
      const std::set<uint64_t> hinted = watched->Blocks(true);
      return std::includes(hinted.begin(), hinted.end(), wanted.begin(), wanted.end());
    };
    for (int wait = 0; !covered() && wait < 1000; ++wait) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(covered());
    const std::set<uint64_t> hinted = watched->Blocks(true);
    EXPECT_TRUE(wanted.count(*hinted.begin()) && wanted.count(*hinted.rbegin()));
    EXPECT_LE(hinted.size(), wanted.size() + 16);
  }
}

// A walk cut short while hints are still queued and one is in progress:
// handles left open, the instance released. Nothing runs after Release.
TEST(ReadAhead, ReleaseMidwayStopsTheWorkers) {
  auto source = std::make_shared<WatchedSource>(Shapes(), "", std::chrono::milliseconds(20));
  FileSystem* fs = CreateFileSystem(OpenWith(source, 64 << 10, false));
  ASSERT_NE(fs, nullptr);
  const uint32_t dir = fs->DirOpen("/big");
  ASSERT_NE(dir, kInvalidHandle);
  DirEntry entry;
  ASSERT_NE(fs->DirNext(dir, &entry), 0);
  std::vector<uint8_t> buffer(5 << 20);  // large enough to be shared among the workers
  for (const char* path : {"/big/300MiB", "/big/sparse-1GiB", "/big/sparse-5GiB"}) {
    const uint32_t h = fs->FileOpen(path);
    ASSERT_NE(h, kInvalidHandle) << path;
    for (int i = 0; i < 8; ++i) {
      uint32_t count = 0;
      ASSERT_NE(fs->FileRead(h, buffer.data(), static_cast<uint32_t>(buffer.size()), &count), 0);
    }
  }
  // At least one hint in progress first (a loaded machine may be slow to
  // start the workers); Windows has none to wait for.
  for (int wait = 0; kHints && source->hints == 0 && wait < 1000; ++wait)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  fs->Release();
  const int after = source->hints;
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(source->hints, after);
  if (kHints) {
    EXPECT_GT(after, 0);
  }
}

#if !defined(_WIN32)
size_t Threads() {
  size_t n = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) n += task.is_directory();
  return n;
}

// Opening starts no thread: pelidor-mount forks after opening (to detach),
// and a fork while a thread is starting can leave the child holding a lock
// that no thread of it will release. A C++ caller starts them by
// StartThreads (reads before it stay the caller's own); behind the C
// boundary, the first read that hints starts them.
TEST(ReadAhead, WorkersStartWithTheFirstReadNotTheOpen) {
  const size_t before = Threads();
  auto volume = OpenWith(Shapes(), VolumeOptions{}.readAheadBytes, false);
  ASSERT_NE(volume, nullptr);
  EXPECT_EQ(Threads(), before);
  EXPECT_TRUE(ReadOnce(*volume, 0, 8 << 20).ok);  // would hint, and be shared
  EXPECT_EQ(Threads(), before);
  volume->StartThreads();
  // At least the workers (a sanitizer may add a thread of its own), and
  // once only.
  const size_t started = Threads();
  EXPECT_GE(started, before + VolumeOptions{}.readAheadWorkers);
  volume->StartThreads();
  EXPECT_EQ(Threads(), started);

  FileSystemPtr fs(CreateFileSystem(OpenWith(Shapes(), VolumeOptions{}.readAheadBytes, false)));
  ASSERT_NE(fs, nullptr);
  const size_t opened = Threads();
  const uint32_t h = fs->FileOpen(kFile);
  ASSERT_NE(h, kInvalidHandle);
  EXPECT_EQ(Threads(), opened);
  std::vector<uint8_t> buffer(1 << 20);
  uint32_t count = 0;
  ASSERT_NE(fs->FileRead(h, buffer.data(), static_cast<uint32_t>(buffer.size()), &count), 0);  // hints the blocks after it
  EXPECT_GT(Threads(), opened);
  fs->FileClose(h);
}

// Read-ahead off, or no workers: no thread, even when asked.
TEST(ReadAhead, NoThreadsWithoutDistanceOrWorkers) {
  struct Row {
    size_t distance;
    unsigned workers;
  };
  for (const Row& row : {Row{0, 3}, Row{size_t{4} << 20, 0}}) {
    SCOPED_TRACE("distance " + std::to_string(row.distance) + ", workers " + std::to_string(row.workers));
    VolumeOptions options;
    options.readAheadBytes = row.distance;
    options.readAheadWorkers = row.workers;
    auto source = std::make_shared<WatchedSource>(Shapes(), "");
    Result<std::unique_ptr<Volume>> volume = Volume::Open(source, options);
    ASSERT_TRUE(volume.ok());
    const size_t before = Threads();
    (*volume)->StartThreads();
    EXPECT_EQ(Threads(), before);
    EXPECT_TRUE(ReadOnce(**volume, 0, 8 << 20).ok);
    EXPECT_EQ(source->hints, 0);
  }
}
#endif

// The read-ahead object driven directly: hints go out in runs, a gap of up
// to kGapBlocks read along; each stretch of a file is claimed once.
class RecordingSource final : public ByteSource {
 public:
  uint64_t Size() const override { return uint64_t{1} << 40; }
  Status ReadAt(uint64_t, void*, size_t) const override { return Error::Io; }
  void Prefetch(uint64_t offset, uint64_t length) const override {
    std::lock_guard lock(mutex_);
    runs_.emplace_back(offset / kBlock, length / kBlock);
  }
  std::vector<std::pair<uint64_t, uint64_t>> Runs() const {
    std::lock_guard lock(mutex_);
    return runs_;
  }

 private:
  mutable std::mutex mutex_;
  mutable std::vector<std::pair<uint64_t, uint64_t>> runs_;  // first block, blocks
};

#if !defined(_WIN32)
TEST(ReadAhead, HintsGoInRunsAcrossShortGaps) {
  constexpr uint32_t gap = ReadAhead::kGapBlocks;
  struct Row {
    std::vector<uint32_t> blocks;
    std::vector<std::pair<uint64_t, uint64_t>> runs;
  };
  const Row rows[] = {
      {{7}, {{7, 1}}},
      {{12, 10, 11}, {{10, 3}}},                                   // in any order
      {{10, 10 + gap}, {{10, gap + 1}}},                           // the longest gap read along
      {{10, 10 + gap + 1}, {{10, 1}, {10 + gap + 1, 1}}},          // one block more: two runs
      {{100, 1, 2, 100 + gap, 500}, {{1, 2}, {100, gap + 1}, {500, 1}}},
  };
  for (const Row& row : rows) {
    auto source = std::make_shared<RecordingSource>();
    ReadAhead ahead(source, kBlock, ReadAheadSettings{1 << 20, 1, 4 << 20});
    ahead.StartThreads();
    ahead.HintBlocks(row.blocks);
    for (int wait = 0; source->Runs().size() < row.runs.size() && wait < 1000; ++wait)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(source->Runs(), row.runs) << "from " << row.blocks.size() << " blocks, " << row.blocks.front() << " first";
  }
}
#endif

TEST(ReadAhead, EachStretchOfAFileIsClaimedOnce) {
  constexpr uint64_t distance = 1 << 20;
  struct Claim {
    ObjectKey key;
    uint64_t from;
    bool claimed;
  };
  const ObjectKey a{1, 10}, b{1, 11};
  // Each claim asks for [from, from + distance).
  const Claim claims[] = {
      {a, 0, true},
      {a, distance / 4, false},                // well inside what was hinted
      {a, distance / 2 - 1, false},            // still more than half the distance ahead
      {a, distance / 2, true},                 // within half of it: the next stretch
      {b, distance / 2 + 1, true},             // another file
      {a, distance, true},                     // back: the other file took the state
      {ObjectKey{2, 10}, distance, true},      // the same object id in another directory
  };
  auto source = std::make_shared<RecordingSource>();
  ReadAhead ahead(source, kBlock, ReadAheadSettings{distance, 1, 4 << 20});
  for (const Claim& c : claims)
    EXPECT_EQ(ahead.ClaimFileHint(c.key, c.from, c.from + distance), c.claimed)
        << c.key.dirId << "/" << c.key.objectId << " from " << c.from;
}

}  // namespace
}  // namespace pelidor::test
