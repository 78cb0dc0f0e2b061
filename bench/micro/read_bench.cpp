// Reading one large file of the bench image with the verifier's 60 MiB
// requests, against raw preads of the same bytes of the image with the same
// requests into the same buffer: the reader's overhead over the bytes it
// has to move.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include "inputs.h"

namespace pelidor::bench {
namespace {

// The raw baseline needs only the image and its manifest, not the reader.
const ManifestFile* LargeFile(benchmark::State& state, const OpenedImage*& image, bool reader) {
  image = reader ? Opened(state, BenchImage(), "bench image") : BenchImage();
  if (image == nullptr) {
    if (!reader) state.SkipWithError("bench image missing (bench/bench-image)");
    return nullptr;
  }
  const std::string path = LargeFilePath();
  for (const auto& file : image->files) {
    if (file.path == path) return &file;
  }
  state.SkipWithError("PELIDOR_BENCH_LARGE_FILE names no file of the manifest");
  return nullptr;
}

void BM_FileRead60M(benchmark::State& state) {
  const OpenedImage* image = nullptr;
  const ManifestFile* file = LargeFile(state, image, true);
  if (file == nullptr) return;
  char* buffer = RequestBuffer();
  for (auto _ : state) {
    const uint32_t handle = image->fs->FileOpen(file->path.c_str());
    uint64_t total = 0;
    uint32_t count = 0;
    while (image->fs->FileRead(handle, buffer, kVerifyRequest, &count) != 0 && count != 0) total += count;
    image->fs->FileClose(handle);
    benchmark::ClobberMemory();
    if (total != file->size) {
      state.SkipWithError("read a different byte count than the file's size");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file->size));
}

void BM_Pread60M(benchmark::State& state) {
  const OpenedImage* image = nullptr;
  const ManifestFile* file = LargeFile(state, image, false);
  if (file == nullptr) return;
  const auto extents = LargeFileExtents();
  uint64_t covered = 0;
  for (const auto& e : extents) covered += e.length;
  if (covered != file->size) {
    state.SkipWithError("PELIDOR_BENCH_EXTENTS does not cover the file");
    return;
  }
  const int fd = ::open(image->imagePath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    state.SkipWithError("cannot open the image");
    return;
  }
  char* buffer = RequestBuffer();
  bool failed = false;
  for (auto _ : state) {
    // Fill the buffer request by request, taking the file's bytes extent by
    // extent: one pread per piece of an extent inside one request.
    size_t extent = 0;
    uint64_t inExtent = 0;
    uint64_t left = file->size;
    while (left != 0 && !failed) {
      const uint64_t request = std::min<uint64_t>(left, kVerifyRequest);
      uint64_t filled = 0;
      while (filled < request) {
        const uint64_t piece = std::min(request - filled, extents[extent].length - inExtent);
        if (::pread(fd, buffer + filled, piece, static_cast<off_t>(extents[extent].offset + inExtent)) !=
            static_cast<ssize_t>(piece)) {
          failed = true;
          break;
        }
        filled += piece;
        inExtent += piece;
        if (inExtent == extents[extent].length) {
          ++extent;
          inExtent = 0;
        }
      }
      left -= request;
    }
    benchmark::ClobberMemory();
    if (failed) {
      state.SkipWithError("pread failed");
      break;
    }
  }
  ::close(fd);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file->size));
}

BENCHMARK(BM_FileRead60M)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Pread60M)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace pelidor::bench
