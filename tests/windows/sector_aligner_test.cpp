/*
 * Runs SectorAligner::Read against a simulated disk that records each misaligned request, then
 * checks the status, the delivered bytes and the memory around the caller's buffer. PatternByte
 * defines the content of the disk, so both the disk and the checks compute it from the offset. The
 * parameterised test covers ranges that must succeed; the plain tests cover a disk that ends
 * early, one that fails, and offsets near the 64-bit limit.
 */
#include "io/sector_aligner.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace pelidor {
namespace {

// Varies beyond the low byte of the offset, so data from a wrong sector shows: offset 0 gives 0,
// but offset 512 gives 2, as 512 * 131 is a multiple of 256 and 512 / 251 adds 2.
uint8_t PatternByte(uint64_t i) { return static_cast<uint8_t>(i * 131 + i / 251); }

// A disk as strict as a real raw device: it refuses any read whose offset,
// length or buffer is not sector-aligned, and reads short where it ends.
struct StrictDisk {
  uint32_t sector;
  uint64_t size;
  std::vector<std::string> violations;
  bool readIntoCaller = false;
  const uint8_t* callerBegin = nullptr;
  const uint8_t* callerEnd = nullptr;
  uint64_t failAt = UINT64_MAX;  // a read covering this offset fails with Io

  Result<size_t> Read(uint64_t offset, void* buffer, size_t length) {
    auto address = reinterpret_cast<uintptr_t>(buffer);
    if (offset % sector != 0 || length % sector != 0 || address % sector != 0 || length == 0) {
      violations.push_back("offset " + std::to_string(offset) + " length " + std::to_string(length) + " buffer % " +
                           std::to_string(address % sector));
      return Error::Invalid;
    }
    if (failAt >= offset && failAt < offset + length) return Error::Io;
    auto* out = static_cast<uint8_t*>(buffer);
    // Comparing the start address tells a direct read from a bounced one; with null bounds the
    // flag stays false.
    if (out >= callerBegin && out < callerEnd) readIntoCaller = true;
    // A 10000-byte disk read at 8192 for 4096 bytes yields min(4096, 1808) = 1808. The test for
    // the end comes first, so the subtraction cannot wrap.
    size_t count = offset >= size ? 0 : static_cast<size_t>(std::min<uint64_t>(length, size - offset));
    for (size_t i = 0; i < count; ++i) out[i] = PatternByte(offset + i);
    return count;
  }
};

struct AlignCase {
  const char* name;
  uint32_t sector;
  uint64_t diskSize;
  uint64_t offset;
  size_t length;
  size_t bufferShift;  // the caller's buffer starts this far past a sector boundary
  size_t bounceBytes;
  bool inPlace;        // expect part of it read straight into the caller's buffer
};

void PrintTo(const AlignCase& c, std::ostream* os) { *os << c.name; }

class SectorAlignerRead : public ::testing::TestWithParam<AlignCase> {};

TEST_P(SectorAlignerRead, DeliversExactBytesWithAlignedReadsOnly) {
  const AlignCase& c = GetParam();
  constexpr size_t kGuard = 64;
  constexpr uint8_t kGuardByte = 0xA5;
  // Room for an aligned base, the shift and guard bytes on both sides.
  std::vector<uint8_t> storage(c.length + c.bufferShift + 2 * kGuard + 2 * 65536, kGuardByte);
  // Adding the guard before rounding up keeps at least 64 guard bytes below the base. 65536 is a
  // multiple of every sector size tested, so bufferShift alone decides the misalignment.
  auto base = reinterpret_cast<uintptr_t>(storage.data()) + kGuard;
  base = (base + 65535) / 65536 * 65536;
  uint8_t* buffer = reinterpret_cast<uint8_t*>(base) + c.bufferShift;

  StrictDisk disk{c.sector, c.diskSize, {}, false, buffer, buffer + c.length};
  SectorAligner aligner(c.sector, c.bounceBytes);
  Status status = aligner.Read(c.offset, buffer, c.length,
                               [&](uint64_t at, void* into, size_t count) { return disk.Read(at, into, count); });

  ASSERT_TRUE(status.ok()) << ErrorText(status.error());
  EXPECT_TRUE(disk.violations.empty()) << disk.violations.front();
  for (size_t i = 0; i < c.length; ++i) ASSERT_EQ(buffer[i], PatternByte(c.offset + i)) << "byte " << i;
  for (size_t i = 1; i <= kGuard; ++i) {
    ASSERT_EQ(buffer[-static_cast<ptrdiff_t>(i)], kGuardByte) << "written before the buffer";
    ASSERT_EQ(buffer[c.length + i - 1], kGuardByte) << "written after the buffer";
  }
  EXPECT_EQ(disk.readIntoCaller, c.inPlace);
}

// In BufferInStepWithTheDisk offset and shift are both 100: after a 412-byte head, disk and buffer
// reach a sector boundary together and 8 whole sectors can go straight in. With offset 100 and
// shift 1 they never line up, so everything must be bounced.
INSTANTIATE_TEST_SUITE_P(
    Ranges, SectorAlignerRead,
    ::testing::Values(
        AlignCase{"WholeAlignedSectors", 512, 8192, 1024, 2048, 0, 1 << 20, true},
        AlignCase{"OneByteInsideASector", 512, 8192, 700, 1, 0, 1 << 20, false},
        AlignCase{"AcrossASectorBoundary", 512, 8192, 510, 4, 3, 1 << 20, false},
        AlignCase{"ManySectorsBothEndsAndBufferUnaligned", 4096, 1 << 16, 100, 40000, 1, 1 << 20, false},
        AlignCase{"BufferInStepWithTheDisk", 512, 1 << 16, 100, 5000, 100, 1 << 20, true},
        AlignCase{"LongerThanTheBounceBuffer", 512, 1 << 16, 1, 10000, 7, 1024, false},
        AlignCase{"TailOfADiskThatEndsMidSector", 4096, 10000, 9990, 10, 1, 1 << 20, false},
        AlignCase{"WholeDiskThatEndsMidSector", 512, 10000, 0, 10000, 0, 1 << 20, true},
        AlignCase{"NothingAsked", 512, 8192, 77, 0, 5, 1 << 20, false}),
    [](const ::testing::TestParamInfo<AlignCase>& info) { return std::string(info.param.name); });

// A buffer of `size` bytes at a sector boundary.
struct AlignedBuffer {
  explicit AlignedBuffer(size_t size) : storage(size + 4096) {}
  uint8_t* data() {
    auto address = reinterpret_cast<uintptr_t>(storage.data());
    // The outer remainder turns a step of 4096 into 0 when storage is already aligned, so the step
    // stays within the 4096 spare bytes.
    return storage.data() + (4096 - address % 4096) % 4096;
  }
  std::vector<uint8_t> storage;
};

TEST(SectorAligner, FailsWhenTheDiskDeliversTooLittle) {
  // The disk ends at 5000 bytes but the caller asks up to 6000: what exists
  // is not enough, so the read fails rather than pad, in place or bounced.
  AlignedBuffer buffer(3000);
  StrictDisk disk{512, 5000, {}, false, nullptr, nullptr};
  SectorAligner aligner(512);
  auto read = [&](uint64_t at, void* into, size_t count) { return disk.Read(at, into, count); };
  // Offset 3072 is 6 * 512 and the buffer is aligned; 3001 with the buffer one byte on is out of
  // step. Both ranges end at 6000.
  Status inPlace = aligner.Read(3072, buffer.data(), 2928, read);
  Status bounced = aligner.Read(3001, buffer.data() + 1, 2999, read);
  ASSERT_FALSE(inPlace.ok());
  ASSERT_FALSE(bounced.ok());
  EXPECT_EQ(inPlace.error(), Error::Io);
  EXPECT_EQ(bounced.error(), Error::Io);
  EXPECT_TRUE(disk.violations.empty());
}

TEST(SectorAligner, PassesOnTheDisksFailure) {
  AlignedBuffer buffer(20000);
  StrictDisk disk{512, 1 << 20, {}, false, nullptr, nullptr, 9000};
  SectorAligner aligner(512, 2048);
  auto read = [&](uint64_t at, void* into, size_t count) { return disk.Read(at, into, count); };
  // Shift 0 reads offset 1 into a buffer at 1, in step with the disk; shift 1 reads offset 0, out
  // of step. Both ranges cover byte 9000.
  for (size_t shift : {0, 1}) {
    Status status = aligner.Read(1 - shift, buffer.data() + 1, 19000, read);
    ASSERT_FALSE(status.ok()) << "shift " << shift;
    EXPECT_EQ(status.error(), Error::Io);
  }
}

TEST(SectorAligner, RefusesRangesAtTheTopOfTheOffsetSpace) {
  uint8_t bytes[2] = {};
  SectorAligner aligner(512);
  auto never = [](uint64_t, void*, size_t) -> Result<size_t> {
    ADD_FAILURE() << "no read expected";
    return Error::Io;
  };
  // UINT64_MAX + 2 wraps at once. UINT64_MAX - 10 + 2 still fits, but rounding that end up to a
  // sector boundary would need 2^64.
  for (uint64_t offset : {UINT64_MAX, UINT64_MAX - 10}) {
    Status status = aligner.Read(offset, bytes, 2, never);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error(), Error::OutOfRange);
  }
}

}  // namespace
}  // namespace pelidor
