// What the micro-benchmarks run on: the dir100k fixture from the build and
// the bench image from the cache, each opened once per process, plus the
// lists of names and files taken from their manifests.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "fs/volume.h"
#include "pelidor.h"

namespace pelidor::bench {

struct ManifestFile {
  std::string path;
  uint64_t size = 0;
};

// One opened image, through the inner API and through the library boundary.
struct OpenedImage {
  std::string imagePath;
  // Reads the Volume made of the image (not the boundary's instance, which
  // has its own source); lets a benchmark report reads per operation.
  std::shared_ptr<std::atomic<uint64_t>> volumeReads = std::make_shared<std::atomic<uint64_t>>(0);
  std::unique_ptr<Volume> volume;  // null when the image does not open
  FileSystem* fs = nullptr;        // null when the image does not open
  std::vector<ManifestFile> files;               // regular files, walk order
  std::vector<std::string> entryPaths;           // every entry except "." and ".."
  ~OpenedImage();
};

// Null when the image or its manifest is missing. The image may still fail
// to open (volume and fs null): Opened() then skips the benchmark.
const OpenedImage* Dir100k();
const OpenedImage* BenchImage();

// The image, when it is there and opens both ways; otherwise skips the
// benchmark with a message naming `what` and returns null.
const OpenedImage* Opened(benchmark::State& state, const OpenedImage* image, const char* what);

// Paths of the entries of `dir` (e.g. "/d1000"), shuffled with a fixed seed.
std::vector<std::string> ShuffledChildren(const OpenedImage& image, const std::string& dir);

// The copy of the bench image's tree in tmpfs (PELIDOR_BENCH_TREE), or ""
// when it is not there.
std::string TmpfsTree();

// A byte range of the image.
struct Extent {
  uint64_t offset = 0;
  uint64_t length = 0;
};

// The large file the read benchmarks use (PELIDOR_BENCH_LARGE_FILE) and
// where its bytes lie in the image (PELIDOR_BENCH_EXTENTS: "offset+length,..."
// in bytes, as the run script finds them). Empty extents when not given.
std::string LargeFilePath();
std::vector<Extent> LargeFileExtents();

// One buffer of the verifier's request size, touched once, shared by the
// large-read benchmarks so that neither pays first-touch page faults.
inline constexpr uint32_t kVerifyRequest = 62914560;
char* RequestBuffer();

}  // namespace pelidor::bench
