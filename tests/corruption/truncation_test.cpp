// An image cut short, as a failing disk copied in part leaves it: at every
// block boundary and in the middle of every block. Below the root's end the
// partition is refused; from there on it opens, and a file whose every
// block (and every block its path runs through) lies inside the cut keeps
// its sha256. Nothing crashes, leaks or runs without bound.
#include <gtest/gtest.h>

#include <algorithm>

#include "abi/filesystem_impl.h"
#include "core/endian.h"
#include "damaged_image.h"
#include "fs/volume.h"
#include "run_steps.h"

namespace pelidor::test {
namespace {

// The last block a read of `path` touches: the leaves holding the items of
// the file and of every directory on its way, and its data blocks.
uint32_t LastBlockFor(const FixtureImage& im, const std::string& path) {
  uint32_t last = im.map.rootBlock;
  for (const fuzz::MapNode& node : im.map.nodes())
    if (node.level > 1) last = std::max(last, node.block);  // the search may pass through any of them
  std::string prefix;
  for (size_t at = 0; at != std::string::npos;) {
    const size_t next = path.find('/', at + 1);
    prefix = path.substr(0, next);
    const auto [dirId, objectId] = im.Key(prefix.empty() ? "/" : prefix);
    for (const fuzz::MapItem& item : im.map.ItemsOf(dirId, objectId)) {
      last = std::max(last, item.leaf);
      if (item.key.type != fuzz::kIndirect) continue;
      const std::vector<uint8_t> body = im.map.Read(item.bodyAt, item.length);
      for (size_t i = 0; i + 4 <= body.size(); i += 4) last = std::max(last, Le32(&body[i]));
    }
    at = next;
  }
  return last;
}

TEST(Truncation, EveryLengthOpensOrRefusesAndKeepsWhatItHolds) {
  const FixtureImage& im = Fixture("sample");
  const uint64_t bs = im.map.blockSize;
  const uint64_t full = im.source->Size();
  const uint64_t rootEnd = (uint64_t{im.map.rootBlock} + 1) * bs;
  const std::vector<std::string> files = {"/usr/include/stdio.h", "/etc/fstab", "/home/user/report.txt"};
  std::vector<uint64_t> needed;
  for (const std::string& f : files) needed.push_back((uint64_t{LastBlockFor(im, f)} + 1) * bs);

  std::vector<uint64_t> lengths = {0, 1, 8192, 65536 + 51, 65536 + 203, 65536 + 204, full - 1};
  for (uint64_t at = 0; at <= full; at += bs) {
    lengths.push_back(at);
    if (at + bs / 2 < full) lengths.push_back(at + bs / 2 + 1);
  }
  size_t opened = 0;
  for (uint64_t length : lengths) {
    SCOPED_TRACE("cut at " + std::to_string(length));
    Result<std::unique_ptr<Volume>> volume = Volume::Open(MakePatchedSource(im.source, Patch{}, length), VolumeOptions::FromEnvironment());
    if (length < rootEnd) {
      EXPECT_FALSE(volume.ok());
      continue;
    }
    ASSERT_TRUE(volume.ok()) << ErrorText(volume.error());
    ++opened;
    FileSystem* fs = CreateFileSystem(std::move(*volume));
    const RunReport r = RunDemoAndVerify(fs, 4 * im.manifest.size(), {files.begin(), files.end()});
    fs->Release();
    EXPECT_FALSE(r.overBudget);
    for (size_t i = 0; i < files.size(); ++i) {
      if (length < needed[i]) continue;
      ASSERT_EQ(r.sha.count(files[i]), 1u) << files[i];
      EXPECT_EQ(r.sha.at(files[i]), im.ShaOf(files[i])) << files[i];
    }
    if (length == full) {
      EXPECT_EQ(r.errorLines, 0u);
    }
  }
  EXPECT_GT(opened, 100u);
}

}  // namespace
}  // namespace pelidor::test
