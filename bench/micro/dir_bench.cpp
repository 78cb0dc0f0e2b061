// A whole listing through DirOpen/DirNext/DirClose, with each entry's mode
// and size filled from its stat data, in directories of 1,000 and 100,000
// entries (dir100k) with the default node cache. The figure that counts is
// the cost per entry, which should not grow with the directory.
#include <benchmark/benchmark.h>

#include "inputs.h"

namespace pelidor::bench {
namespace {

void BM_DirNext(benchmark::State& state) {
  const OpenedImage* image = Opened(state, Dir100k(), "dir100k fixture");
  if (image == nullptr) return;
  const std::string path = "/d" + std::to_string(state.range(0));
  const int64_t expected = state.range(0) + 2;  // with "." and ".."
  DirEntry entry{};
  for (auto _ : state) {
    const uint32_t handle = image->fs->DirOpen(path.c_str());
    int64_t entries = 0;
    uint64_t sink = 0;
    while (image->fs->DirNext(handle, &entry) != 0) {
      sink += entry.mode + entry.size;
      ++entries;
    }
    image->fs->DirClose(handle);
    benchmark::DoNotOptimize(sink);
    if (entries != expected) {
      state.SkipWithError("listing is not complete");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * expected);
  state.counters["entries"] = static_cast<double>(expected);
}

BENCHMARK(BM_DirNext)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace pelidor::bench
