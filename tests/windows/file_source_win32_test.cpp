/*
 * Tests OpenFileSource on Windows against real files in a temporary directory. A file filled from
 * a formula lets any byte read back be checked by its offset alone. The tests cover exact reads
 * and their bounds, the error for paths that are no image, and sharing the file with other
 * handles.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "fixtures.h"
#include "io/byte_source.h"

namespace pelidor {
namespace {

// The second term keeps the pattern from repeating every 256 bytes: byte 0 is 0 but byte 512 is 1
// (3584 + 1, cut to 8 bits), so a read from the wrong sector shows.
uint8_t PatternByte(uint64_t i) { return static_cast<uint8_t>(i * 7 + i / 509); }

std::string WritePatternFile(const test::TempDir& dir, size_t size) {
  std::string path = dir / "image.bin";
  std::vector<char> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(PatternByte(i));
  // The stream is a temporary, closed at the end of this statement, so the file is complete before
  // it is opened for reading. Binary mode keeps newline bytes from being translated.
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return path;
}

TEST(Win32FileSource, ReadsAnImageFileByteExactWithinItsSize) {
  test::TempDir dir;
  std::string path = WritePatternFile(dir, 10000);
  Result<SourcePtr> source = OpenFileSource(path);
  ASSERT_TRUE(source.ok()) << ErrorText(source.error());
  EXPECT_EQ((*source)->Size(), 10000u);

  struct Range {
    uint64_t offset;
    size_t length;
  };
  // Ranges that cross a 512-byte or 4096-byte boundary, end exactly at the size, or are empty at
  // the end; all must succeed.
  for (Range r : {Range{0, 10000}, Range{1, 1}, Range{511, 3}, Range{4095, 4097}, Range{9990, 10}, Range{10000, 0}}) {
    // One byte more than asked for, as a guard that must keep its 0xEE.
    std::vector<uint8_t> buffer(r.length + 1, 0xEE);
    Status status = (*source)->ReadAt(r.offset, buffer.data(), r.length);
    ASSERT_TRUE(status.ok()) << "at " << r.offset << ": " << ErrorText(status.error());
    for (size_t i = 0; i < r.length; ++i) ASSERT_EQ(buffer[i], PatternByte(r.offset + i)) << r.offset + i;
    EXPECT_EQ(buffer[r.length], 0xEE) << "wrote past the range at " << r.offset;
  }
  uint8_t bytes[2] = {};
  // A range that starts inside but ends outside is refused whole, not cut short. In the last one
  // offset plus length wraps around to 1, so a bounds test on the plain sum would let it through.
  for (Range r : {Range{10000, 1}, Range{10001, 1}, Range{9999, 2}, Range{UINT64_MAX, 2}}) {
    Status past = (*source)->ReadAt(r.offset, bytes, r.length);
    ASSERT_FALSE(past.ok()) << "read past the end at " << r.offset;
    EXPECT_EQ(past.error(), Error::OutOfRange);
  }
}

TEST(Win32FileSource, RefusesWhatIsNotADiskOrImage) {
  test::TempDir dir;
  struct Case {
    std::string path;
    Error expected;
  };
  // A folder and the NUL device exist, so they must be told apart from a missing path.
  for (const Case& c : {Case{dir / "missing.img", Error::NotFound}, Case{dir / "no/such/folder.img", Error::NotFound},
                        Case{"", Error::NotFound}, Case{dir.path(), Error::Unsupported},
                        Case{"NUL", Error::Unsupported}}) {
    Result<SourcePtr> source = OpenFileSource(c.path);
    ASSERT_FALSE(source.ok()) << "opened " << c.path;
    EXPECT_EQ(source.error(), c.expected) << c.path << ": " << ErrorText(source.error());
  }
}

// The image stays usable by others: a writer may hold it or open it while
// we read, and our handle never asks for write access (a handle that
// allows no writers at all still opens beside ours).
TEST(Win32FileSource, OpensReadOnlyAndSharesWithWriters) {
  test::TempDir dir;
  std::string path = WritePatternFile(dir, 4096);
  auto openWith = [&](DWORD access, DWORD share) {
    return ::CreateFileA(path.c_str(), access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  };
  // Windows checks sharing both ways: with this writer open, the source opens only if its own
  // share mode allows writing.
  HANDLE writer = openWith(GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  Result<SourcePtr> source = OpenFileSource(path);
  ::CloseHandle(writer);
  ASSERT_TRUE(source.ok()) << "refused while a writer holds the file";

  HANDLE laterWriter = openWith(GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
  EXPECT_NE(laterWriter, INVALID_HANDLE_VALUE) << "a writer was locked out, error " << ::GetLastError();
  // Must be closed before the next step, which no open handle with write access would let succeed.
  if (laterWriter != INVALID_HANDLE_VALUE) ::CloseHandle(laterWriter);

  HANDLE noWriters = openWith(GENERIC_READ, FILE_SHARE_READ);
  EXPECT_NE(noWriters, INVALID_HANDLE_VALUE) << "our handle holds write access, error " << ::GetLastError();
  if (noWriters != INVALID_HANDLE_VALUE) ::CloseHandle(noWriters);

  // The last three bytes of the file: the source still reads after the other handles have come and
  // gone.
  uint8_t bytes[3] = {};
  ASSERT_TRUE((*source)->ReadAt(4093, bytes, 3).ok());
  EXPECT_EQ(bytes[2], PatternByte(4095));
}

}  // namespace
}  // namespace pelidor
