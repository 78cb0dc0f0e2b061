// A failing disk: a source that fails chosen blocks with an I/O error. What
// reads them fails with Io, what lies before them is delivered as it is on
// disk, and nothing ever arrives as other bytes. (The journal's blocks:
// tests/journal.)
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "abi/filesystem_impl.h"
#include "core/endian.h"
#include "damaged_image.h"
#include "fs/volume.h"
#include "patched_source.h"

namespace pelidor::test {
namespace {

constexpr char kStdio[] = "/usr/include/stdio.h";

std::unique_ptr<Volume> OpenOn(SourcePtr source) {
  Result<std::unique_ptr<Volume>> volume = Volume::Open(std::move(source), VolumeOptions::FromEnvironment());
  if (!volume) throw std::runtime_error(std::string("does not open: ") + ErrorText(volume.error()));
  (*volume)->StartThreads();
  return std::move(*volume);
}

std::vector<uint8_t> WholeFile(const Volume& volume, const ObjectStat& stat) {
  std::vector<uint8_t> bytes(static_cast<size_t>(stat.size));
  Result<size_t> got = volume.ReadFile(stat, 0, bytes.data(), bytes.size());
  if (!got || *got != bytes.size()) throw std::runtime_error("the sound file does not read");
  return bytes;
}

TEST(FailingDisk, LeafFailsLookupAndListingWithIo) {
  const FixtureImage& im = Fixture("sample");
  const uint32_t leaf = im.LeafOf("/etc/fstab");
  std::unique_ptr<Volume> volume = OpenOn(MakeFailingSource(im.source, im.map.blockSize, std::set<uint64_t>{leaf}));
  Result<ObjectStat> fstab = volume->Lookup("/etc/fstab");
  ASSERT_FALSE(fstab);
  EXPECT_EQ(fstab.error(), Error::Io);
  // The listing of /etc names every entry the sound one does: those whose
  // stat data lie in the failing leaf unreadable, the rest as they are, and
  // ends with Io, so that it is told incomplete.
  std::unique_ptr<Volume> sound = OpenOn(im.source);
  const ObjectStat soundEtc = *sound->Lookup("/etc");
  std::vector<std::string> expected, inLeaf;
  ASSERT_TRUE(sound->ListDirectory(soundEtc, 0, [&](const ListedEntry& e) {
    expected.emplace_back(e.name);
    if (e.name != "." && e.name != ".." && im.LeafOf("/etc/" + std::string(e.name)) == leaf) inLeaf.emplace_back(e.name);
    return true;
  }));
  ASSERT_FALSE(inLeaf.empty());
  Result<ObjectStat> etc = volume->Lookup("/etc");
  if (etc) {
    std::vector<std::string> names, unreadable;
    Status listed = volume->ListDirectory(*etc, 0, [&](const ListedEntry& e) {
      names.emplace_back(e.name);
      if (e.unreadable) unreadable.emplace_back(e.name);
      return true;
    });
    ASSERT_FALSE(listed) << "a listing over a failing leaf reports it";
    EXPECT_EQ(listed.error(), Error::Io);
    EXPECT_EQ(names, expected);
    EXPECT_EQ(unreadable, inLeaf);
  }
  // Through the boundary: the same names, and the end marker says the
  // listing is incomplete.
  FileSystem* fs = CreateFileSystem(OpenOn(MakeFailingSource(im.source, im.map.blockSize, std::set<uint64_t>{leaf})));
  ASSERT_NE(fs, nullptr);
  EXPECT_EQ(fs->FileOpen("/etc/fstab"), kInvalidHandle);
  const uint32_t dir = fs->DirOpen("/etc");
  if (dir != kInvalidHandle) {
    DirEntry entry;
    std::vector<std::string> names;
    while (fs->DirNext(dir, &entry) != 0) {
      names.emplace_back(entry.name);
      const bool failed = std::find(inLeaf.begin(), inLeaf.end(), entry.name) != inLeaf.end();
      EXPECT_EQ(entry.mode == 0, failed) << entry.name;
    }
    EXPECT_EQ(names, expected);
    EXPECT_EQ(entry.reserved, 1) << "the end marker says the listing is incomplete";
    fs->DirClose(dir);
  }
  fs->Release();
}

// A failing data block, or a block pointer that damage sent off the disk:
// the bytes before it arrive, the next read fails.
TEST(FailingDisk, ReadDeliversTheBytesBeforeTheBadBlockThenFails) {
  const FixtureImage& im = Fixture("sample");
  const fuzz::MapItem indirect = im.Item(kStdio, fuzz::kIndirect);
  ASSERT_GE(indirect.length, 12u) << "stdio.h has at least three blocks";
  const uint32_t bs = im.map.blockSize;
  const uint64_t start = indirect.key.offset - 1;  // file position of the item's first block
  const uint32_t second = Le32(im.map.Read(indirect.bodyAt + 4, 4).data());  // the second block pointer
  std::unique_ptr<Volume> sound = OpenOn(im.source);
  const ObjectStat stat = *sound->Lookup(kStdio);
  const std::vector<uint8_t> expected = WholeFile(*sound, stat);

  Patch offDisk;
  offDisk.Put32(indirect.bodyAt + 4, 0xFFFFFF00u);
  struct Case {
    const char* name;
    SourcePtr source;
    Error error;
  } cases[] = {
      {"failing block", MakeFailingSource(im.source, bs, std::set<uint64_t>{second}), Error::Io},
      {"pointer off the disk", MakePatchedSource(im.source, offDisk), Error::Corrupt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<Volume> volume = OpenOn(c.source);
    const uint64_t bad = start + bs;  // where the second block's bytes begin
    std::vector<uint8_t> bytes(expected.size(), 0xEE);
    Result<size_t> got = volume->ReadFile(stat, 0, bytes.data(), bytes.size());
    ASSERT_TRUE(got);
    ASSERT_EQ(*got, bad);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(bad), expected.begin()));
    Result<size_t> next = volume->ReadFile(stat, bad, bytes.data(), bytes.size());
    ASSERT_FALSE(next);
    EXPECT_EQ(next.error(), c.error);
    // Past the bad block the file reads on.
    got = volume->ReadFile(stat, bad + bs, bytes.data(), 100);
    ASSERT_TRUE(got);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + 100, expected.begin() + static_cast<ptrdiff_t>(bad + bs)));

    // The boundary: FileRead gives the count before the block, then fails;
    // FileExtract fails.
    FileSystem* fs = CreateFileSystem(OpenOn(c.source));
    const uint32_t file = fs->FileOpen(kStdio);
    ASSERT_NE(file, kInvalidHandle);
    std::vector<uint8_t> buffer(expected.size());
    uint32_t count = 0;
    EXPECT_NE(fs->FileRead(file, buffer.data(), static_cast<uint32_t>(buffer.size()), &count), 0);
    EXPECT_EQ(count, bad);
    EXPECT_EQ(fs->FileRead(file, buffer.data(), static_cast<uint32_t>(buffer.size()), &count), 0);
    EXPECT_EQ(count, 0u);
    fs->FileClose(file);
    struct Sink final : DataSink {
      int Accept(uint32_t, uint32_t) override { return 1; }
      void Write(const void*, uint32_t length) override { written += length; }
      uint64_t written = 0;
    } sink;
    EXPECT_EQ(fs->FileExtract(kStdio, &sink), 0);
    EXPECT_EQ(sink.written, bad);
    fs->Release();
  }
}

}  // namespace
}  // namespace pelidor::test
