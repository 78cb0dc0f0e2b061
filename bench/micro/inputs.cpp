/*
 * Loads the benchmark images on first use and keeps them in function-local statics for the rest of
 * the process. Open returns an object even on failure and leaves the outcome in its fields: an
 * empty file list makes Usable answer null, while a null volume or fs is left for Opened to turn
 * into a skip. A benchmark that needs only paths can therefore still use an image the reader
 * cannot open. Tree, large file and extents come from environment variables.
 */
#include "inputs.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <sys/stat.h>

namespace pelidor::bench {
namespace {

// Passes every read through and counts it.
class CountingSource final : public ByteSource {
 public:
  CountingSource(SourcePtr base, std::shared_ptr<std::atomic<uint64_t>> reads)
      : base_(std::move(base)), reads_(std::move(reads)) {}
  uint64_t Size() const override { return base_->Size(); }
  Status ReadAt(uint64_t offset, void* buffer, size_t length) const override {
    // Relaxed order is enough: the count must be exact, but it orders no other data.
    reads_->fetch_add(1, std::memory_order_relaxed);
    return base_->ReadAt(offset, buffer, length);
  }

 private:
  SourcePtr base_;
  std::shared_ptr<std::atomic<uint64_t>> reads_;
};

std::string EnvOr(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  // A variable set to an empty string counts as unset.
  return value != nullptr && value[0] != '\0' ? value : fallback;
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

std::unique_ptr<OpenedImage> Open(const std::string& image, const std::string& manifest) {
  auto opened = std::make_unique<OpenedImage>();
  opened->imagePath = image;
  // Returning before the manifest is read leaves files empty, which Usable reports as a missing
  // image.
  if (!Exists(image) || !Exists(manifest)) return opened;
  auto source = OpenFileSource(image);
  if (source) {
    // The counter is shared with the OpenedImage, so benchmarks can read it while the source
    // belongs to the volume.
    auto volume = Volume::Open(std::make_shared<CountingSource>(std::move(*source), opened->volumeReads),
                               VolumeOptions::FromEnvironment());
    if (volume) opened->volume = std::move(*volume);
  }
  opened->fs = FS_CreateInstance(image.c_str());
  std::ifstream in(manifest);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream cols(line);
    std::string path, type, mode, size;
    std::getline(cols, path, '\t');
    std::getline(cols, type, '\t');
    std::getline(cols, mode, '\t');
    std::getline(cols, size, '\t');
    // Without a slash, rfind gives npos and adding 1 wraps to 0, so the whole path is the name.
    const std::string name = path.substr(path.rfind('/') + 1);
    if (path == "/" || name == "." || name == "..") continue;
    opened->entryPaths.push_back(path);
    if (type == "f") opened->files.push_back({path, std::strtoull(size.c_str(), nullptr, 10)});
  }
  return opened;
}

const OpenedImage* Usable(const std::unique_ptr<OpenedImage>& image) {
  return image->files.empty() ? nullptr : image.get();
}

}  // namespace

OpenedImage::~OpenedImage() {
  if (fs != nullptr) fs->Release();
}

const OpenedImage* Dir100k() {
  static const auto image = Open(PELIDOR_FIXTURE_DIR "/dir100k.img", PELIDOR_FIXTURE_DIR "/dir100k.manifest");
  return Usable(image);
}

const OpenedImage* BenchImage() {
  static const auto image = [] {
    const std::string path =
        EnvOr("PELIDOR_BENCH_IMAGE", EnvOr("HOME", "/root") + "/.cache/pelidor-bench/bench.img");
    return Open(path, path + ".manifest");
  }();
  return Usable(image);
}

const OpenedImage* Opened(benchmark::State& state, const OpenedImage* image, const char* what) {
  if (image == nullptr) {
    state.SkipWithError((std::string(what) + " missing").c_str());
    return nullptr;
  }
  if (!image->volume || image->fs == nullptr) {
    state.SkipWithError((std::string(what) + " does not open").c_str());
    return nullptr;
  }
  return image;
}

std::vector<std::string> ShuffledChildren(const OpenedImage& image, const std::string& dir) {
  std::vector<std::string> out;
  const std::string prefix = dir + "/";
  for (const auto& path : image.entryPaths) {
    // The slash in the prefix keeps "/d1000/x" out of "/d10", and the second test drops deeper
    // paths such as "/d10/a/b".
    if (path.compare(0, prefix.size(), prefix) == 0 && path.find('/', prefix.size()) == std::string::npos)
      out.push_back(path);
  }
  std::shuffle(out.begin(), out.end(), std::mt19937(12345));
  return out;
}

std::string TmpfsTree() {
  const std::string tree = EnvOr("PELIDOR_BENCH_TREE", "/dev/shm/pelidor-bench-tree");
  // The tree counts only once its ".complete" marker exists beside it.
  return Exists(tree + ".complete") ? tree : "";
}

std::string LargeFilePath() { return EnvOr("PELIDOR_BENCH_LARGE_FILE", ""); }

std::vector<Extent> LargeFileExtents() {
  std::vector<Extent> out;
  std::istringstream list(EnvOr("PELIDOR_BENCH_EXTENTS", ""));
  std::string item;
  while (std::getline(list, item, ',')) {
    const auto plus = item.find('+');
    // One item without a plus discards the whole list, so a caller never gets part of it.
    // "4096+8192,0+512" gives {4096, 8192} and {0, 512}.
    if (plus == std::string::npos) return {};
    out.push_back({std::strtoull(item.substr(0, plus).c_str(), nullptr, 10),
                   std::strtoull(item.substr(plus + 1).c_str(), nullptr, 10)});
  }
  return out;
}

char* RequestBuffer() {
  static const std::unique_ptr<char[]> buffer = [] {
    std::unique_ptr<char[]> b(new char[kVerifyRequest]);
    // Writing the zeros touches the pages here, before a benchmark's timed loop uses them.
    std::memset(b.get(), 0, kVerifyRequest);
    return b;
  }();
  return buffer.get();
}

}  // namespace pelidor::bench
