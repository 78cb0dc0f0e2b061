// The whole tree with and without the journal, through the FileSystem
// boundary: with replay it is the kernel's view after mounting
// (<name>.manifest), without it the disk as it stands (<name>.before.manifest),
// and the image's bytes never change.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "abi/filesystem_impl.h"
#include "fixtures.h"
#include "fs/volume.h"
#include "journal_summary.h"
#include "pelidor.h"
#include "sha256.h"
#include "tree_walk.h"

namespace pelidor {
namespace {

using test::FixturePath;

struct Release {
  void operator()(FileSystem* fs) const { fs->Release(); }
};
using FileSystemPtr = std::unique_ptr<FileSystem, Release>;

FileSystemPtr OpenOn(SourcePtr source, bool replay) {
  VolumeOptions options;
  options.replayJournal = replay;
  Result<std::unique_ptr<Volume>> volume = Volume::Open(std::move(source), options);
  if (!volume) return nullptr;
  return FileSystemPtr(CreateFileSystem(std::move(*volume)));
}

// Reports the first line that differs, not the whole listing.
void ExpectSameTree(const std::vector<std::string>& got, const std::vector<std::string>& want) {
  for (size_t i = 0; i < std::min(got.size(), want.size()); ++i) ASSERT_EQ(got[i], want[i]) << "line " << i + 1;
  EXPECT_EQ(got.size(), want.size());
}

std::string FileSha256(const std::string& path) {
  std::string bytes = test::ReadWholeFile(path);
  return test::Sha256Hex(bytes.data(), bytes.size());
}

// Every descriptor this process holds on `path`, by its open flags.
std::vector<int> OpenFlagsOf(const std::string& path) {
  std::vector<int> flags;
  char real[4096];
  if (realpath(path.c_str(), real) == nullptr) return flags;
  DIR* fds = opendir("/proc/self/fd");
  if (fds == nullptr) return flags;
  while (dirent* d = readdir(fds)) {
    if (d->d_name[0] == '.') continue;
    std::string link = std::string("/proc/self/fd/") + d->d_name;
    char target[4096];
    ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0 || std::string(target, static_cast<size_t>(n)) != real) continue;
    flags.push_back(fcntl(std::atoi(d->d_name), F_GETFL));
  }
  closedir(fds);
  return flags;
}

class JournalTree : public testing::TestWithParam<const char*> {};

TEST_P(JournalTree, ReplayShowsTheKernelsViewAndNoReplayTheDiskAsItStands) {
  const std::string name = GetParam();
  const std::string image = FixturePath(name + ".img");
  const std::string before = FileSha256(image);

  for (bool replay : {true, false}) {
    SCOPED_TRACE(replay ? "replay" : "no replay");
    Result<SourcePtr> source = OpenFileSource(image);
    ASSERT_TRUE(source);
    FileSystemPtr fs = OpenOn(*source, replay);
    ASSERT_NE(fs, nullptr);
    ExpectSameTree(test::WalkTree(*fs),
                   test::ManifestLines(FixturePath(name + (replay ? ".manifest" : ".before.manifest"))));
    // The image is open only for reading while the instance lives.
    std::vector<int> flags = OpenFlagsOf(image);
    ASSERT_FALSE(flags.empty());
    for (int f : flags) EXPECT_EQ(f & O_ACCMODE, O_RDONLY);
  }
  EXPECT_EQ(FileSha256(image), before) << "the image changed";
}

INSTANTIATE_TEST_SUITE_P(Kernel, JournalTree, testing::Values("journal-small", "journal-wrap"),
                         [](const auto& info) { return std::string(info.param) == "journal-small" ? "Small" : "Wrap"; });

// Damaged journals still open, and the tree is what the last sound
// transaction left.
TEST(DamagedJournalTree, OpensAndShowsTheTreeTheLastSoundTransactionLeft) {
  auto put32 = [](std::vector<uint8_t>& m, uint64_t block, uint32_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) m.at(block * 4096 + at + i) = static_cast<uint8_t>(v >> (8 * i));
  };
  struct Case {
    const char* name;
    const char* image;
    std::function<void(std::vector<uint8_t>&)> apply;
    const char* manifest;
  };
  const Case cases[] = {
      // Transaction 14, the chain's first, commits in block 40.
      {"first commit does not match", "journal-small", [&](auto& m) { put32(m, 40, 0, 7); }, ".before.manifest"},
      {"header points outside the journal", "journal-small", [&](auto& m) { put32(m, 530, 4, 512); },
       ".before.manifest"},
      // Transaction 140's description (block 418) names a block past the end.
      {"first description names a block past the end", "journal-wrap", [&](auto& m) { put32(m, 418, 12, 1024); },
       ".before.manifest"},
      // 175 and 176 log only the super block: the tree is complete without
      // the last one, which has lost its commit block (81).
      {"last transaction cut short", "journal-wrap",
       [](auto& m) { std::memset(m.data() + 81 * 4096, 0, 4096); }, ".manifest"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.image) + ": " + c.name);
    std::vector<uint8_t> bytes = test::LoadImage(FixturePath(std::string(c.image) + ".img"));
    c.apply(bytes);
    FileSystemPtr fs = OpenOn(MakeBorrowedMemorySource(bytes.data(), bytes.size()), true);
    ASSERT_NE(fs, nullptr);
    ExpectSameTree(test::WalkTree(*fs), test::ManifestLines(FixturePath(std::string(c.image) + c.manifest)));
  }
}

// The setting users have: PELIDOR_NO_REPLAY=1 through the library's export.
TEST(NoReplaySetting, TurnsReplayOffForFSCreateInstance) {
  const std::string image = FixturePath("journal-small.img");
  auto open = [&] { return FileSystemPtr(FS_CreateInstance(image.c_str())); };
  DirEntry entry{};

  ASSERT_EQ(unsetenv("PELIDOR_NO_REPLAY"), 0);
  FileSystemPtr replayed = open();
  ASSERT_NE(replayed, nullptr);
  EXPECT_NE(replayed->Stat("/new-dir/first.txt", &entry), 0);
  EXPECT_EQ(entry.size, 2500u);
  EXPECT_EQ(replayed->Stat("/etc/hostname", &entry), 0) << "deleted before the crash";

  for (const char* off : {"1", "yes", "TRUE", "on"}) {
    ASSERT_EQ(setenv("PELIDOR_NO_REPLAY", off, 1), 0);
    FileSystemPtr asItStands = open();
    ASSERT_NE(asItStands, nullptr) << off;
    EXPECT_EQ(asItStands->Stat("/new-dir", &entry), 0) << off;
    EXPECT_NE(asItStands->Stat("/etc/hostname", &entry), 0) << off;
  }
  // Values that ask for replay, empty, or not understood (named on
  // standard error): the journal is replayed.
  for (const char* on : {"0", "no", "", "maybe"}) {
    ASSERT_EQ(setenv("PELIDOR_NO_REPLAY", on, 1), 0);
    FileSystemPtr again = open();
    ASSERT_NE(again, nullptr) << on;
    EXPECT_NE(again->Stat("/new-dir", &entry), 0) << on;
  }
  unsetenv("PELIDOR_NO_REPLAY");
}

}  // namespace
}  // namespace pelidor
