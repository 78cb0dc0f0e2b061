// Reads through the mount at arbitrary offsets and sizes, from several
// threads at once, against the bytes the library gives directly.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>

#include "discovery/detect.h"
#include "fixtures.h"
#include "manifest.h"
#include "mounted.h"
#include "pelidor.h"
#include "walk.h"

namespace pelidor::test {
namespace {

// A whole file as the boundary's FileRead delivers it, in 60 MiB requests.
std::vector<char> FileReadWhole(const std::string& image, const std::string& path) {
  setenv("PELIDOR_DISKS", image.c_str(), 1);
  FileSystem* fs = FS_CreateInstance(image.c_str());
  if (fs == nullptr) return {};
  std::vector<char> bytes;
  const uint32_t handle = fs->FileOpen(path.c_str());
  if (handle != kInvalidHandle) {
    constexpr uint32_t kCapacity = 62914560;
    std::vector<char> chunk(kCapacity);
    uint32_t count = 0;
    while (fs->FileRead(handle, chunk.data(), kCapacity, &count) != 0 && count > 0) {
      bytes.insert(bytes.end(), chunk.data(), chunk.data() + count);
    }
    fs->FileClose(handle);
  }
  fs->Release();
  return bytes;
}

struct Window {
  uint64_t offset;
  size_t length;
};

// Fixed windows where reads go wrong (block and item edges, the end of the
// file and past it), then seeded random ones.
std::vector<Window> WindowsFor(uint64_t size, size_t maxLength, size_t randomCount) {
  std::vector<Window> windows = {{0, 1},          {0, 4096},        {1, 4095},           {4095, 2},
                                 {4096, 4096},    {4097, 65536},    {size - 1, 1},       {size - 1, 100},
                                 {size, 10},      {size + 4096, 1}, {size / 2, maxLength}};
  std::mt19937_64 random(20240601);
  for (size_t i = 0; i < randomCount; ++i) {
    windows.push_back({random() % (size + 8192), 1 + static_cast<size_t>(random() % maxLength)});
  }
  return windows;
}

class MountRead : public ::testing::Test {
 protected:
  void SetUp() override {
    PELIDOR_REQUIRE_FUSE();
    image_ = FixturePath("shapes-3.6.img");
    std::string error;
    mounted_ = Mounted::Start(image_, image_, error);
    ASSERT_TRUE(mounted_) << error;
    auto partition = OpenPartitionByName(image_);
    ASSERT_TRUE(partition.ok());
    auto volume = Volume::Open(*partition, VolumeOptions{});
    ASSERT_TRUE(volume.ok());
    volume_ = std::move(*volume);
  }

  // The daemon ends cleanly (under the sanitizers: without a finding).
  void TearDown() override {
    if (mounted_) {
      EXPECT_EQ(mounted_->Unmount(), 0) << mounted_->DaemonErrors();
    }
  }

  // Each window read with pread, once through the page cache and once with
  // O_DIRECT, which hands the daemon the exact offset and size instead of
  // whole pages; `expected(offset, length)` gives the bytes it must see.
  template <class Expected>
  void CheckWindows(const std::string& path, uint64_t size, const std::vector<Window>& windows, Expected expected) {
    for (int flags : {O_RDONLY, O_RDONLY | O_DIRECT}) {
      const int fd = open((*mounted_ / path).c_str(), flags);
      ASSERT_GE(fd, 0) << path << ": " << strerror(errno);
      std::vector<char> got;
      for (const Window& w : windows) {
        got.resize(w.length);
        const ssize_t n = pread(fd, got.data(), w.length, static_cast<off_t>(w.offset));
        const uint64_t available = w.offset < size ? size - w.offset : 0;
        const size_t want = static_cast<size_t>(std::min<uint64_t>(w.length, available));
        ASSERT_EQ(n, static_cast<ssize_t>(want)) << path << " at " << w.offset << " (" << w.length << ")"
                                                 << (flags & O_DIRECT ? " direct" : "");
        if (want == 0) continue;
        ASSERT_TRUE(std::memcmp(got.data(), expected(w.offset, want).data(), want) == 0)
            << path << " at " << w.offset << " (" << w.length << ")" << (flags & O_DIRECT ? " direct" : "");
      }
      close(fd);
    }
  }

  std::string image_;
  std::unique_ptr<Mounted> mounted_;
  std::unique_ptr<Volume> volume_;
};

TEST_F(MountRead, RandomWindowsMatchFileRead) {
  for (const char* path : {"/big/20MiB", "/sizes/size-12305", "/sizes/size-4097", "/usr/include/stdio.h"}) {
    const std::vector<char> whole = FileReadWhole(image_, path);
    ASSERT_FALSE(whole.empty()) << path;
    CheckWindows(path, whole.size(), WindowsFor(whole.size(), std::min<size_t>(whole.size(), 3 << 20), 150),
                 [&](uint64_t offset, size_t length) {
                   return std::vector<char>(whole.begin() + static_cast<ptrdiff_t>(offset),
                                            whole.begin() + static_cast<ptrdiff_t>(offset + length));
                 });
  }
}

// Holes, the data blocks between them, and offsets past 4 GiB.
TEST_F(MountRead, SparseFileBeyondFourGiB) {
  auto file = volume_->Lookup("/big/sparse-5GiB");
  ASSERT_TRUE(file.ok());
  const uint64_t size = file->size;
  std::vector<Window> windows = WindowsFor(size, 1 << 20, 100);
  for (uint64_t block : {655360ull, 1310719ull, 1048576ull}) {  // data, data, the 4 GiB edge
    windows.push_back({block * 4096 - 3, 4102});
    windows.push_back({block * 4096 + 4000, 200});
  }
  CheckWindows("/big/sparse-5GiB", size, windows, [&](uint64_t offset, size_t length) {
    std::vector<char> bytes(length);
    auto n = volume_->ReadFile(*file, offset, bytes.data(), length);
    EXPECT_TRUE(n.ok() && *n == length);
    return bytes;
  });
}

// Many readers at once, each in its own order, on a mount that serves them
// with several threads (-t), so the volume is read from several at once:
// O_DIRECT takes every read to the daemon (not the page cache), and a
// small node cache makes the threads evict nodes under each other.
TEST(MountConcurrency, ParallelReadersSeeTheManifest) {
  PELIDOR_REQUIRE_FUSE();
  const std::string image = FixturePath("collide-r5.img");
  std::string error;
  auto mounted = Mounted::Start(image, image, error, {"-t"}, {{"PELIDOR_CACHE_KIB", "64"}});
  ASSERT_TRUE(mounted) << error;
  std::vector<const ManifestEntry*> files;
  const auto manifest = ReadManifest(FixturePath("collide-r5.manifest"));
  for (const ManifestEntry& e : manifest)
    if (e.type == 'f') files.push_back(&e);

  constexpr int kThreads = 8;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::vector<const ManifestEntry*> order = files;
      std::shuffle(order.begin(), order.end(), std::mt19937(static_cast<unsigned>(t)));
      for (const ManifestEntry* e : order) {
        struct stat st {};
        if (lstat((*mounted / e->path).c_str(), &st) != 0 || static_cast<uint64_t>(st.st_size) != e->size ||
            HashFile(*mounted / e->path, 4096, O_DIRECT) != e->sha256) {
          ++wrong;
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(mounted->Unmount(), 0) << mounted->DaemonErrors();
}

}  // namespace
}  // namespace pelidor::test
