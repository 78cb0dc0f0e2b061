// Path lookup in directories of 10, 1,000 and 100,000 entries (dir100k):
// the hash and a tree search must find a name, so the cost may grow with
// the tree's height but not with the directory's size. The names cycle in a
// shuffled order: all of the directory's names (the large directory's
// leaves then do not all fit the node cache), or the same 10 of them in
// every directory (like for like with the 10-entry one: what is left is the
// growth of the search itself).
#include <benchmark/benchmark.h>

#include <map>

#include "inputs.h"

namespace pelidor::bench {
namespace {

const std::vector<std::string>* Paths(benchmark::State& state, const OpenedImage*& image) {
  image = Opened(state, Dir100k(), "dir100k fixture");
  if (image == nullptr) return nullptr;
  static std::map<std::pair<int64_t, int64_t>, std::vector<std::string>> cached;
  auto& paths = cached[{state.range(0), state.range(1)}];
  if (paths.empty()) {
    paths = ShuffledChildren(*image, "/d" + std::to_string(state.range(0)));
    if (paths.size() != static_cast<size_t>(state.range(0))) {
      state.SkipWithError("the manifest does not list the directory's entries");
      return nullptr;
    }
    paths.resize(static_cast<size_t>(state.range(1)));
  }
  return &paths;
}

// The inner API.
void BM_Lookup(benchmark::State& state) {
  const OpenedImage* image = nullptr;
  const auto* paths = Paths(state, image);
  if (paths == nullptr) return;
  size_t next = 0;
  const uint64_t readsBefore = image->volumeReads->load();
  for (auto _ : state) {
    auto found = image->volume->Lookup((*paths)[next]);
    if (!found) {
      state.SkipWithError("lookup failed");
      break;
    }
    benchmark::DoNotOptimize(found->size);
    if (++next == paths->size()) next = 0;
  }
  state.SetItemsProcessed(state.iterations());
  // Node cache misses: each is one read of the image.
  state.counters["reads_per_lookup"] =
      benchmark::Counter(static_cast<double>(image->volumeReads->load() - readsBefore),
                         benchmark::Counter::kAvgIterations);
}

// The same through the library boundary, as a program sees it.
void BM_Stat(benchmark::State& state) {
  const OpenedImage* image = nullptr;
  const auto* paths = Paths(state, image);
  if (paths == nullptr) return;
  size_t next = 0;
  DirEntry entry{};
  for (auto _ : state) {
    if (image->fs->Stat((*paths)[next].c_str(), &entry) == 0) {
      state.SkipWithError("Stat failed");
      break;
    }
    benchmark::DoNotOptimize(entry.size);
    if (++next == paths->size()) next = 0;
  }
  state.SetItemsProcessed(state.iterations());
}

// {entries, distinct names looked up}
void Cases(benchmark::internal::Benchmark* b) {
  b->ArgNames({"entries", "names"});
  for (int64_t entries : {10, 1000, 100000}) b->Args({entries, entries});
  for (int64_t entries : {1000, 100000}) b->Args({entries, 10});
}

BENCHMARK(BM_Lookup)->Apply(Cases);
BENCHMARK(BM_Stat)->Apply(Cases);

}  // namespace
}  // namespace pelidor::bench
