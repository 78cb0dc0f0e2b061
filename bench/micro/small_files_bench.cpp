// Open + read + close of many small files (most stored as tails), spread
// over the whole bench image so that their leaves do not all fit the node
// cache: the per-file path of a whole-tree read. The same files in the
// tmpfs copy of the tree give the kernel's cost for the same calls.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <random>

#include "inputs.h"

namespace pelidor::bench {
namespace {

constexpr uint64_t kSmall = 4000;  // below one block: a tail wherever tails are on
constexpr size_t kFiles = 4000;
constexpr uint32_t kCapacity = 65536;

// The kernel's variant needs only the manifest, not the reader.
const std::vector<ManifestFile>* SmallFiles(benchmark::State& state, const OpenedImage*& image, bool reader) {
  image = reader ? Opened(state, BenchImage(), "bench image") : BenchImage();
  if (image == nullptr) {
    if (!reader) state.SkipWithError("bench image missing (bench/bench-image)");
    return nullptr;
  }
  static const std::vector<ManifestFile> files = [&] {
    std::vector<ManifestFile> small;
    for (const auto& f : image->files) {
      if (f.size > 0 && f.size < kSmall) small.push_back(f);
    }
    std::shuffle(small.begin(), small.end(), std::mt19937(4242));
    if (small.size() > kFiles) small.resize(kFiles);
    return small;
  }();
  if (files.empty()) {
    state.SkipWithError("no small files in the manifest");
    return nullptr;
  }
  return &files;
}

void BM_SmallFiles(benchmark::State& state) {
  const OpenedImage* image = nullptr;
  const auto* files = SmallFiles(state, image, true);
  if (files == nullptr) return;
  char buffer[kCapacity];
  size_t next = 0;
  for (auto _ : state) {
    const ManifestFile& file = (*files)[next];
    const uint32_t handle = image->fs->FileOpen(file.path.c_str());
    uint64_t total = 0;
    uint32_t count = 0;
    while (image->fs->FileRead(handle, buffer, kCapacity, &count) != 0 && count != 0) total += count;
    image->fs->FileClose(handle);
    if (handle == kInvalidHandle || total != file.size) {
      state.SkipWithError("a small file did not read back whole");
      break;
    }
    if (++next == files->size()) next = 0;
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_SmallFilesKernelTmpfs(benchmark::State& state) {
  const OpenedImage* image = nullptr;
  const auto* files = SmallFiles(state, image, false);
  if (files == nullptr) return;
  const std::string tree = TmpfsTree();
  if (tree.empty()) {
    state.SkipWithError("no tmpfs copy of the tree (bench/tmpfs-tree)");
    return;
  }
  std::vector<std::string> paths;
  for (const auto& f : *files) paths.push_back(tree + f.path);
  char buffer[kCapacity];
  size_t next = 0;
  for (auto _ : state) {
    const int fd = ::open(paths[next].c_str(), O_RDONLY | O_CLOEXEC);
    uint64_t total = 0;
    ssize_t got = 0;
    while (fd >= 0 && (got = ::read(fd, buffer, kCapacity)) > 0) total += static_cast<uint64_t>(got);
    if (fd >= 0) ::close(fd);
    if (fd < 0 || total != (*files)[next].size) {
      state.SkipWithError("a small file did not read back whole");
      break;
    }
    if (++next == files->size()) next = 0;
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_SmallFiles);
BENCHMARK(BM_SmallFilesKernelTmpfs);

}  // namespace
}  // namespace pelidor::bench
