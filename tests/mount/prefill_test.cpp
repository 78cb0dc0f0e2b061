// The mount storing files in the kernel's cache ahead of a reader: a
// directory's files after the first one read, and a large file's next bytes
// as it is read through. What it stores is the files' bytes, damage still
// reaches the reader as EIO, a listing alone stores nothing, a large file is
// stored no further than the budget past the reader, and
// PELIDOR_READAHEAD_KIB=0 stores nothing at all. Whether the kernel holds a
// page is read with mincore, which reads nothing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

#include "fixtures.h"
#include "manifest.h"
#include "mounted.h"
#include "tools/image_map.h"
#include "walk.h"

namespace pelidor::test {
namespace {

constexpr char kDir[] = "/dir2000";

// Whether the kernel's cache holds the first page of `path`.
bool Cached(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return false;
  const long page = sysconf(_SC_PAGESIZE);
  void* at = mmap(nullptr, static_cast<size_t>(page), PROT_READ, MAP_PRIVATE, fd, 0);
  close(fd);
  if (at == MAP_FAILED) return false;
  unsigned char resident = 0;
  const bool held = mincore(at, static_cast<size_t>(page), &resident) == 0 && (resident & 1) != 0;
  munmap(at, static_cast<size_t>(page));
  return held;
}

// The offset just past the last page of `path` the kernel's cache holds in
// its first `size` bytes (0: none).
uint64_t CachedThrough(const std::string& path, uint64_t size) {
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return 0;
  const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  void* at = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  close(fd);
  if (at == MAP_FAILED) return 0;
  std::vector<unsigned char> resident((size + page - 1) / page);
  uint64_t through = 0;
  if (mincore(at, size, resident.data()) == 0)
    for (size_t i = 0; i < resident.size(); ++i)
      if ((resident[i] & 1) != 0) through = (i + 1) * page;
  munmap(at, size);
  return through;
}

bool CachedWithin(const std::string& path, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!Cached(path)) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The errno of the first failing read of `path` read to its end; 0 when
// every read succeeded.
int ReadError(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return errno;
  char chunk[65536];
  ssize_t got;
  while ((got = read(fd, chunk, sizeof chunk)) > 0) {
  }
  const int error = got < 0 ? errno : 0;
  close(fd);
  return error;
}

struct Listed {
  std::vector<ManifestEntry> manifest;
  std::vector<const ManifestEntry*> files;  // /dir2000's files, in listing order
};

Listed Dir2000() {
  Listed out;
  out.manifest = ReadManifest(FixturePath("tea-3.6.manifest"));
  for (const ManifestEntry* entry : ChildrenOf(out.manifest, kDir))
    if (entry->type == 'f') out.files.push_back(entry);
  return out;
}

// Lists the directory as a walk does (one readdir pass); its files, "."
// and ".." left out.
size_t ListDirectory(const std::string& path) { return ListNames(path).size() - 2; }

// tea-3.6 with the body of /dir2000's `victim` damaged (its direct item's
// offset 0, which no file has): the file's stat data still reads, its bytes
// do not.
std::string DamagedTea(const TempDir& dir, const std::string& victim) {
  std::string bytes = ReadWholeFile(FixturePath("tea-3.6.img"));
  std::optional<fuzz::ImageMap> map =
      fuzz::ImageMap::Load(MakeBorrowedMemorySource(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  if (!map) throw std::runtime_error("tea-3.6.img does not map");
  const auto key = map->Resolve(std::string(kDir) + "/" + victim);
  if (!key) throw std::runtime_error("no " + victim);
  const std::vector<fuzz::MapItem> body = map->ItemsOf(key->first, key->second, fuzz::kDirect);
  if (body.size() != 1) throw std::runtime_error(victim + " is not one direct item");
  const uint64_t offsetZero = uint64_t{2} << 60;  // type direct, offset 0
  for (int i = 0; i < 8; ++i) bytes[body[0].headAt + 8 + i] = static_cast<char>(offsetZero >> (8 * i));
  const std::string path = dir / "damaged-tea.img";
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return path;
}

TEST(MountPrefill, FirstReadStoresWhatFollowsAndDamageStaysAnError) {
  PELIDOR_REQUIRE_FUSE();
  const Listed tea = Dir2000();
  ASSERT_GT(tea.files.size(), 100u);
  TempDir dir;
  const size_t victim = 5;
  const std::string image = DamagedTea(dir, tea.files[victim]->Name());
  std::string error;
  auto mounted = Mounted::Start(image, image, error);
  ASSERT_TRUE(mounted) << error;
  const std::string base = *mounted / kDir + "/";
  ASSERT_EQ(ListDirectory(base), tea.files.size());
  EXPECT_FALSE(Cached(base + tea.files[victim + 1]->Name())) << "a listing alone stores nothing";

  EXPECT_EQ(HashFile(base + tea.files[victim - 1]->Name()), tea.files[victim - 1]->sha256);
  // The files after it come into the cache without being read, the
  // damaged one excepted.
  ASSERT_TRUE(CachedWithin(base + tea.files[victim + 60]->Name(), std::chrono::seconds(20)));
  EXPECT_TRUE(Cached(base + tea.files[victim + 1]->Name()));
  EXPECT_FALSE(Cached(base + tea.files[victim]->Name()));
  EXPECT_EQ(ReadError(base + tea.files[victim]->Name()), EIO);

  for (size_t i = 0; i < tea.files.size(); ++i) {
    if (i == victim) continue;
    ASSERT_EQ(HashFile(base + tea.files[i]->Name()), tea.files[i]->sha256) << tea.files[i]->path;
  }
  EXPECT_EQ(mounted->Unmount(), 0);
}

// A look at every entry (ls -l) reads no file; with read-ahead off, not
// even a read stores the next file.
TEST(MountPrefill, ListingAloneAndReadAheadOffStoreNothing) {
  PELIDOR_REQUIRE_FUSE();
  const Listed tea = Dir2000();
  const std::string image = FixturePath("tea-3.6.img");
  {
    std::string error;
    auto mounted = Mounted::Start(image, image, error);
    ASSERT_TRUE(mounted) << error;
    const std::string base = *mounted / kDir + "/";
    for (int pass = 0; pass < 6; ++pass) {  // more listings than a walk that reads would make
      ASSERT_EQ(ListDirectory(base), tea.files.size());
      struct stat st {};
      for (const ManifestEntry* file : tea.files) ASSERT_EQ(lstat((base + file->Name()).c_str(), &st), 0);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (size_t i : {0u, 1u, 100u}) EXPECT_FALSE(Cached(base + tea.files[i]->Name())) << tea.files[i]->path;
    EXPECT_EQ(mounted->Unmount(), 0);
  }
  std::string error;
  auto mounted = Mounted::Start(image, image, error, {}, {{"PELIDOR_READAHEAD_KIB", "0"}});
  ASSERT_TRUE(mounted) << error;
  const std::string base = *mounted / kDir + "/";
  ASSERT_EQ(ListDirectory(base), tea.files.size());
  ASSERT_EQ(ReadError(base + tea.files[0]->Name()), 0);
  EXPECT_TRUE(Cached(base + tea.files[0]->Name()));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(Cached(base + tea.files[1]->Name()));
  EXPECT_EQ(mounted->Unmount(), 0);
}

constexpr char kLarge[] = "/big/20MiB";
constexpr uint64_t kMiB = 1 << 20;

// Reads `length` bytes of `path` from its start in 128 KiB reads, as cat
// does; what was read (short at an error, whose errno goes to `error`).
std::string ReadStart(const std::string& path, uint64_t length, int& error) {
  error = 0;
  std::string out;
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) {
    error = errno;
    return out;
  }
  std::vector<char> chunk(128 << 10);
  while (out.size() < length) {
    const ssize_t got = read(fd, chunk.data(), std::min<size_t>(chunk.size(), length - out.size()));
    if (got <= 0) {
      error = got < 0 ? errno : 0;
      break;
    }
    out.append(chunk.data(), static_cast<size_t>(got));
  }
  close(fd);
  return out;
}

// A large file read part way is stored ahead of the reader, by at most the
// budget past its last read (the kernel's own read-ahead of 1 MiB besides),
// never to its end; with read-ahead off, by nothing. Read on, it reads whole.
TEST(MountStream, StoresAheadOfTheReaderWithinTheBudget) {
  PELIDOR_REQUIRE_FUSE();
  const std::vector<ManifestEntry> manifest = ReadManifest(FixturePath("shapes-3.6.manifest"));
  const auto found = std::find_if(manifest.begin(), manifest.end(), [](const ManifestEntry& e) { return e.path == kLarge; });
  ASSERT_NE(found, manifest.end());
  const ManifestEntry* large = &*found;
  const uint64_t size = large->size;
  const std::string image = FixturePath("shapes-3.6.img");
  const uint64_t read = 4 * kMiB, kernelAhead = 2 * kMiB;
  for (const char* budgetKib : {"2048", "0"}) {
    SCOPED_TRACE(std::string("PELIDOR_READAHEAD_KIB=") + budgetKib);
    const uint64_t budget = std::stoull(budgetKib) << 10;
    std::string error;
    auto mounted = Mounted::Start(image, image, error, {}, {{"PELIDOR_READAHEAD_KIB", budgetKib}});
    ASSERT_TRUE(mounted) << error;
    const std::string path = *mounted / kLarge;
    int failure = 0;
    ASSERT_EQ(ReadStart(path, read, failure).size(), read);
    // At least half the budget past the reader arrives (it misses once in
    // every half budget)...
    const uint64_t least = read + budget / 2 - 4096;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (budget != 0 && CachedThrough(path, size) < least && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // ...and nothing past the budget after its last miss.
    const uint64_t through = CachedThrough(path, size);
    EXPECT_GE(through, budget != 0 ? least : read);
    EXPECT_LE(through, read + kernelAhead + budget);
    EXPECT_EQ(HashFile(path), large->sha256);
    EXPECT_EQ(mounted->Unmount(), 0);
  }
}

// shapes-3.6 with one block pointer of /big/20MiB, past its first 5 MiB,
// pointing past the end of the partition: the bytes before it read, the
// read that reaches it fails with EIO, stores or not.
TEST(MountStream, DamageInALargeFileStaysAnError) {
  PELIDOR_REQUIRE_FUSE();
  std::string bytes = ReadWholeFile(FixturePath("shapes-3.6.img"));
  std::optional<fuzz::ImageMap> map =
      fuzz::ImageMap::Load(MakeBorrowedMemorySource(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  ASSERT_TRUE(map.has_value());
  const auto key = map->Resolve(kLarge);
  ASSERT_TRUE(key.has_value());
  const uint64_t damagedAt = 5 * kMiB + 3 * map->blockSize;
  uint64_t pointerAt = 0;
  for (const fuzz::MapItem& item : map->ItemsOf(key->first, key->second, fuzz::kIndirect)) {
    const uint64_t start = item.key.offset - 1, end = start + item.length / 4 * uint64_t{map->blockSize};
    if (damagedAt >= start && damagedAt < end) pointerAt = item.bodyAt + (damagedAt - start) / map->blockSize * 4;
  }
  ASSERT_NE(pointerAt, 0u);
  for (int i = 0; i < 4; ++i) bytes[pointerAt + i] = static_cast<char>(0xFF);
  TempDir dir;
  const std::string image = dir / "damaged-shapes.img";
  std::ofstream(image, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));

  std::string error;
  auto reference = Mounted::Start(FixturePath("shapes-3.6.img"), FixturePath("shapes-3.6.img"), error, {},
                                  {{"PELIDOR_READAHEAD_KIB", "0"}});
  ASSERT_TRUE(reference) << error;
  int failure = 0;
  const std::string want = ReadStart(*reference / kLarge, damagedAt, failure);
  ASSERT_EQ(want.size(), damagedAt);
  for (const char* budgetKib : {"4096", "64", "0"}) {
    SCOPED_TRACE(std::string("PELIDOR_READAHEAD_KIB=") + budgetKib);
    auto mounted = Mounted::Start(image, image, error, {}, {{"PELIDOR_READAHEAD_KIB", budgetKib}});
    ASSERT_TRUE(mounted) << error;
    const std::string got = ReadStart(*mounted / kLarge, 20 * kMiB, failure);
    EXPECT_EQ(failure, EIO);
    EXPECT_LE(got.size(), damagedAt);
    EXPECT_GE(got.size(), damagedAt - damagedAt % kMiB);
    EXPECT_TRUE(want.compare(0, got.size(), got) == 0) << "the bytes before the damage differ";
    EXPECT_EQ(mounted->Unmount(), 0);
  }
}

// Four threads list and read the directory at once, each from its own
// place in it: each is a walk of its own to the daemon, and each reads
// every file's own bytes (under the tsan preset, with no race reported in
// the daemon either: see UnmountWithStoresInFlight).
TEST(MountPrefill, ReadersSideBySideEachReadTheirBytes) {
  PELIDOR_REQUIRE_FUSE();
  const Listed tea = Dir2000();
  const std::string image = FixturePath("tea-3.6.img");
  std::string error;
  auto mounted = Mounted::Start(image, image, error);
  ASSERT_TRUE(mounted) << error;
  const std::string base = *mounted / kDir + "/";
  constexpr size_t kReaders = 4;
  std::vector<std::vector<std::string>> wrong(kReaders);
  std::vector<std::thread> readers;
  for (size_t r = 0; r < kReaders; ++r) {
    readers.emplace_back([&, r] {
      if (ListDirectory(base) != tea.files.size()) wrong[r].push_back("the listing");
      const size_t n = tea.files.size();
      for (size_t i = 0; i < n; ++i) {
        const ManifestEntry* file = tea.files[(r * n / kReaders + i) % n];
        if (HashFile(base + file->Name()) != file->sha256) wrong[r].push_back(file->path);
      }
    });
  }
  for (std::thread& reader : readers) reader.join();
  for (size_t r = 0; r < kReaders; ++r) EXPECT_TRUE(wrong[r].empty()) << "reader " << r << ": " << wrong[r].front();
  EXPECT_EQ(mounted->Unmount(), 0);
}

// Unmounted while stores are queued: the daemon ends cleanly (under the
// tsan preset, with no race reported, which would make its status 66).
TEST(MountPrefill, UnmountWithStoresInFlight) {
  PELIDOR_REQUIRE_FUSE();
  const Listed tea = Dir2000();
  const std::string image = FixturePath("tea-3.6.img");
  for (int round = 0; round < 3; ++round) {
    std::string error;
    auto mounted = Mounted::Start(image, image, error);
    ASSERT_TRUE(mounted) << error;
    const std::string base = *mounted / kDir + "/";
    ASSERT_EQ(ListDirectory(base), tea.files.size());
    ASSERT_EQ(ReadError(base + tea.files[round]->Name()), 0);
    EXPECT_EQ(mounted->Unmount(), 0);
  }
}

}  // namespace
}  // namespace pelidor::test
