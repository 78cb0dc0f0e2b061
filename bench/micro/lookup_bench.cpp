// Path lookup in directories of 10, 1,000 and 100,000 entries (dir100k):
// the hash and a tree search must find a name, so the cost may grow with
// the tree's height but not with the directory's size. Names are taken in
// a shuffled order, so the large directory's leaves do not all stay hot.
#include <benchmark/benchmark.h>

#include "inputs.h"

namespace pelidor::bench {
namespace {

const std::vector<std::string>* Paths(benchmark::State& state, const OpenedImage*& image) {
  image = Opened(state, Dir100k(), "dir100k fixture");
  if (image == nullptr) return nullptr;
  static std::vector<std::string> cached[3];
  const int index = state.range(0) == 10 ? 0 : state.range(0) == 1000 ? 1 : 2;
  if (cached[index].empty()) cached[index] = ShuffledChildren(*image, "/d" + std::to_string(state.range(0)));
  if (cached[index].size() != static_cast<size_t>(state.range(0))) {
    state.SkipWithError("the manifest does not list the directory's entries");
    return nullptr;
  }
  return &cached[index];
}

// The inner API.
void BM_Lookup(benchmark::State& state) {
  const OpenedImage* image = nullptr;
  const auto* paths = Paths(state, image);
  if (paths == nullptr) return;
  size_t next = 0;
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

BENCHMARK(BM_Lookup)->Arg(10)->Arg(1000)->Arg(100000);
BENCHMARK(BM_Stat)->Arg(10)->Arg(1000)->Arg(100000);

}  // namespace
}  // namespace pelidor::bench
