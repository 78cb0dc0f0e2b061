// Volume::DataExtents against the bytes ReadFile gives: everything outside
// the stretches reads as zeros, and sparse files are mostly outside them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fixtures.h"
#include "fs/volume.h"
#include "io/byte_source.h"

namespace pelidor {
namespace {

// Null stands for a failure at either step, the image file or the volume in it, so callers check
// the pointer before use.
std::unique_ptr<Volume> OpenFixture(const std::string& image) {
  Result<SourcePtr> source = OpenFileSource(test::FixturePath(image));
  if (!source) return nullptr;
  Result<std::unique_ptr<Volume>> volume = Volume::Open(std::move(*source), VolumeOptions{});
  return volume ? std::move(*volume) : nullptr;
}

// Gathers the stretches as (offset, length) pairs in the order they are reported. A failed call
// marks the test as failed but still returns what was gathered.
std::vector<std::pair<uint64_t, uint64_t>> Extents(const Volume& volume, const ObjectStat& file) {
  std::vector<std::pair<uint64_t, uint64_t>> extents;
  EXPECT_TRUE(volume.DataExtents(file, [&](uint64_t offset, uint64_t length) {
    extents.emplace_back(offset, length);
    return true;
  }));
  return extents;
}

TEST(DataExtents, OutsideTheStretchesEverythingReadsAsZeros) {
  // truncate-crash: a file's items reach far past its size (a truncate a
  // crash cut short), which the kernel finishes when mounting.
  for (const char* image : {"sample.img", "shapes-3.6.img", "shapes-3.5.img", "notail-3.6.img", "tea-3.6.img",
                            "layout-4k.img", "layout-1k.img", "truncate-crash.img"}) {
    SCOPED_TRACE(image);
    auto volume = OpenFixture(image);
    ASSERT_NE(volume, nullptr);
    size_t files = 0;
    std::vector<ObjectStat> dirs{*volume->Lookup("/")};
    std::vector<uint8_t> bytes;
    while (!dirs.empty()) {
      // A copy, not a reference: pop_back ends the element's life, and the callback below pushes
      // onto the same vector.
      const ObjectStat dir = dirs.back();
      dirs.pop_back();
      std::vector<ObjectStat> regular;
      ASSERT_TRUE(volume->ListDirectory(dir, 0, [&](const ListedEntry& e) {
        // Following "." or ".." would queue the same directories again and the walk would never
        // end.
        if (e.name != "." && e.name != ".." && e.stat.IsDirectory()) dirs.push_back(e.stat);
        if (e.stat.IsRegular() && e.stat.size <= (16u << 20)) regular.push_back(e.stat);
        return true;
      }));
      for (const ObjectStat& file : regular) {
        ++files;
        const auto extents = Extents(*volume, file);
        // The filler is nonzero, so a hole that ReadFile left unwritten fails the zero checks
        // below.
        bytes.assign(file.size, 0xAA);
        ASSERT_EQ(*volume->ReadFile(file, 0, bytes.data(), bytes.size()), file.size);
        uint64_t at = 0;
        for (const auto& [offset, length] : extents) {
          ASSERT_GT(length, 0u);
          // Only the first stretch may begin at 0. After one covering 0 to 4096, the next may not
          // begin at 4096, since touching stretches should have come as one.
          ASSERT_TRUE(at == 0 ? offset >= at : offset > at) << "sorted and merged";
          ASSERT_LE(offset + length, file.size);
          EXPECT_TRUE(std::all_of(bytes.begin() + at, bytes.begin() + offset, [](uint8_t b) { return b == 0; }));
          at = offset + length;
        }
        // From the last stretch to the end; with no stretches, at is still 0 and the whole file
        // must be zeros.
        EXPECT_TRUE(std::all_of(bytes.begin() + at, bytes.end(), [](uint8_t b) { return b == 0; }));
      }
    }
    EXPECT_GT(files, 3u);
  }
  // The large sparse files: a few stretches, found without reading them.
  auto shapes = OpenFixture("shapes-3.6.img");
  ASSERT_NE(shapes, nullptr);
  for (const char* path : {"/big/sparse-1GiB", "/big/sparse-5GiB"}) {
    auto file = shapes->Lookup(path);
    ASSERT_TRUE(file.ok()) << path;
    uint64_t data = 0;
    for (const auto& [offset, length] : Extents(*shapes, *file)) data += length;
    EXPECT_GT(data, 0u) << path;
    // Under one percent: for 1 GiB, fewer than 10737418 bytes.
    EXPECT_LT(data, file->size / 100) << path;
  }
}

}  // namespace
}  // namespace pelidor
