// The boundary as a program built by another compiler sees it: PELIDOR.DLL's
// FileSystem is called through raw vtable slots 0 to 9 (thiscall on i686),
// and the library calls a DataSink whose vtable is made by hand with exactly
// two slots, Accept and Write. A slot added, dropped or moved (a virtual
// destructor, say) shows here, not only in the static_asserts on DirEntry.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "fixtures.h"
#include "manifest.h"
#include "pelidor.h"
#include "sha256.h"

namespace {

#if defined(__i386__)
// Member functions on i686 Windows: `this` in ECX, the callee pops the rest.
// GCC applies the attribute to plain functions too, but warns that it does.
#pragma GCC diagnostic ignored "-Wattributes"
#define ABI_THISCALL __attribute__((thiscall))
#else
#define ABI_THISCALL
#endif

// The slots, in the order the header documents.
struct FileSystemSlots {
  int(ABI_THISCALL* stat)(void* self, const char* path, DirEntry* entry);
  void(ABI_THISCALL* release)(void* self);
  uint32_t(ABI_THISCALL* fileOpen)(void* self, const char* path);
  int(ABI_THISCALL* fileRead)(void* self, uint32_t handle, void* buffer, uint32_t capacity, uint32_t* count);
  void(ABI_THISCALL* fileClose)(void* self, uint32_t handle);
  uint32_t(ABI_THISCALL* dirOpen)(void* self, const char* path);
  int(ABI_THISCALL* dirNext)(void* self, uint32_t handle, DirEntry* entry);
  void(ABI_THISCALL* dirClose)(void* self, uint32_t handle);
  int(ABI_THISCALL* readLink)(void* self, const char* path, char* buffer, uint32_t capacity, uint32_t* count);
  int(ABI_THISCALL* fileExtract)(void* self, const char* path, void* sink);
};
static_assert(sizeof(FileSystemSlots) == 10 * sizeof(void*));

const FileSystemSlots& SlotsOf(void* instance) { return **static_cast<const FileSystemSlots* const*>(instance); }

// A DataSink as a foreign program lays it out: a vtable pointer first.
struct RawSink;
struct RawSinkSlots {
  int(ABI_THISCALL* accept)(RawSink* self, uint32_t low, uint32_t high);
  void(ABI_THISCALL* write)(RawSink* self, const void* data, uint32_t length);
};
struct RawSink {
  const RawSinkSlots* slots;
  int accepts = 0;
  uint64_t announced = 0;
  std::string bytes;
};
int ABI_THISCALL SinkAccept(RawSink* self, uint32_t low, uint32_t high) {
  ++self->accepts;
  self->announced = (uint64_t{high} << 32) | low;
  return 1;
}
void ABI_THISCALL SinkWrite(RawSink* self, const void* data, uint32_t length) {
  self->bytes.append(static_cast<const char*>(data), length);
}
constexpr RawSinkSlots kRawSinkSlots{&SinkAccept, &SinkWrite};

const pelidor::test::ManifestEntry& Find(const std::vector<pelidor::test::ManifestEntry>& manifest,
                                        const std::string& path) {
  for (const auto& entry : manifest)
    if (entry.path == path) return entry;
  throw std::runtime_error("not in the manifest: " + path);
}

TEST(BoundaryAbi, EverySlotDoesWhatTheHeaderSays) {
  const std::string image = pelidor::test::FixturePath("sample.img");
  const auto manifest = pelidor::test::ReadManifest(pelidor::test::FixturePath("sample.manifest"));
  const auto& stdioH = Find(manifest, "/usr/include/stdio.h");
  const auto& hostname = Find(manifest, "/etc/hostname");
  FileSystem* fs = FS_CreateInstance(image.c_str());
  ASSERT_NE(fs, nullptr);
  void* self = fs;
  const FileSystemSlots& slot = SlotsOf(self);

  DirEntry entry;
  std::memset(&entry, 0xCC, sizeof entry);
  ASSERT_NE(slot.stat(self, "/usr/include/stdio.h", &entry), 0);
  EXPECT_EQ(entry.mode & 0xF000, 0x8000);
  EXPECT_EQ(entry.size, stdioH.size);
  EXPECT_STREQ(entry.name, "stdio.h");

  uint32_t file = slot.fileOpen(self, "/etc/hostname");
  ASSERT_NE(file, kInvalidHandle);
  char text[64] = {};
  uint32_t count = 0;
  EXPECT_NE(slot.fileRead(self, file, text, sizeof text, &count), 0);
  EXPECT_EQ(count, hostname.size);
  EXPECT_EQ(pelidor::test::Sha256Hex(text, count), hostname.sha256);
  slot.fileClose(self, file);
  count = 99;
  slot.fileRead(self, file, text, sizeof text, &count);
  EXPECT_EQ(count, 0u) << "the handle still reads after FileClose";

  uint32_t dir = slot.dirOpen(self, "/");
  ASSERT_NE(dir, kInvalidHandle);
  ASSERT_NE(slot.dirNext(self, dir, &entry), 0);
  EXPECT_STREQ(entry.name, ".");
  EXPECT_EQ(entry.mode & 0xF000, 0x4000);
  slot.dirClose(self, dir);
  EXPECT_EQ(slot.dirNext(self, dir, &entry), 0) << "the handle still lists after DirClose";

  char target[16];
  EXPECT_EQ(slot.readLink(self, "/etc/fstab", target, sizeof target, &count), 0) << "a file is no symlink";

  RawSink sink{&kRawSinkSlots, 0, 0, {}};
  EXPECT_NE(slot.fileExtract(self, "/usr/include/stdio.h", &sink), 0);
  EXPECT_EQ(sink.accepts, 1);
  EXPECT_EQ(sink.announced, stdioH.size);
  EXPECT_EQ(pelidor::test::Sha256Hex(sink.bytes.data(), sink.bytes.size()), stdioH.sha256);

  slot.release(self);
}

}  // namespace
