// The two programs as a user runs them: pelidor-demo on the sample and the
// empty image, pelidor-verify on every fixture file system, with
// PELIDOR_DISKS naming the image. Their output is checked against the
// manifests, not against the library.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "fixtures.h"
#include "io/byte_source.h"
#include "manifest.h"
#include "sha256.h"
#include "tools/image_map.h"

namespace pelidor::test {
namespace {

struct Outcome {
  std::string out;
  int status = -1;
};

// Runs `binary` in `dir` with PELIDOR_DISKS set to `disks` and standard
// input empty. Paths here come from the build and hold no quotes.
Outcome RunProgram(const std::string& binary, const std::string& disks, const std::string& dir) {
  TempDir scratch;
  std::string outFile = scratch / "stdout";
  std::string command = "cd '" + dir + "' && PELIDOR_DISKS='" + disks + "' '" + binary + "' </dev/null >'" + outFile + "'";
  Outcome run;
  int raw = std::system(command.c_str());
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  run.out = ReadWholeFile(outFile);
  return run;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

const ManifestEntry& Entry(const std::vector<ManifestEntry>& manifest, const std::string& path) {
  for (const ManifestEntry& e : manifest)
    if (e.path == path) return e;
  throw std::runtime_error("not in the manifest: " + path);
}

TEST(Demo, SampleImage) {
  std::string image = FixturePath("sample.img");
  std::vector<ManifestEntry> manifest = ReadManifest(FixturePath("sample.manifest"));
  TempDir cwd;
  Outcome run = RunProgram(PELIDOR_DEMO_BINARY, image, cwd.path());
  EXPECT_EQ(run.status, 0);

  std::string expected = image + " is a ReiserFS partition\n*** Listing of \"/\":\n";
  for (const ManifestEntry* e : ChildrenOf(manifest, "/")) expected += e->Name() + "\n";
  expected += "*** Contents of /etc/fstab:\n";
  ASSERT_EQ(run.out.substr(0, expected.size()), expected);

  const std::string ok = "OK, /usr/include/stdio.h copied successfully to stdio.h\n";
  ASSERT_GE(run.out.size(), expected.size() + ok.size());
  ASSERT_EQ(run.out.substr(run.out.size() - ok.size()), ok);
  std::string fstab = run.out.substr(expected.size(), run.out.size() - expected.size() - ok.size());
  EXPECT_EQ(fstab.size(), Entry(manifest, "/etc/fstab").size);
  EXPECT_EQ(Sha256Hex(fstab.data(), fstab.size()), Entry(manifest, "/etc/fstab").sha256);

  std::string copied = ReadWholeFile(cwd / "stdio.h");
  EXPECT_EQ(copied.size(), Entry(manifest, "/usr/include/stdio.h").size);
  EXPECT_EQ(Sha256Hex(copied.data(), copied.size()), Entry(manifest, "/usr/include/stdio.h").sha256);
}

TEST(Demo, EmptyImageTakesBothErrorPaths) {
  std::string image = FixturePath("empty-3.6.img");
  TempDir cwd;
  Outcome run = RunProgram(PELIDOR_DEMO_BINARY, image, cwd.path());
  EXPECT_EQ(run.status, 0);
  // The fstab error has no line break: the copy's error follows on its line.
  EXPECT_EQ(run.out, image + " is a ReiserFS partition\n"
                             "*** Listing of \"/\":\n.\n..\n"
                             "*** Contents of /etc/fstab:\n"
                             "ERROR, unable to open file \"/etc/fstab\""
                             "ERROR, unable to copy /usr/include/stdio.h to stdio.h\n");
  EXPECT_EQ(ReadWholeFile(cwd / "stdio.h"), "");  // created, then nothing to write
}

// sample.img with `count` bytes of 0xFF at `offset`, as `name` in `dir`.
std::string Overwritten(const TempDir& dir, const std::string& name, uint64_t offset, size_t count) {
  std::string bytes = ReadWholeFile(FixturePath("sample.img"));
  if (offset + count > bytes.size()) throw std::runtime_error("past the image");
  bytes.replace(offset, count, count, '\xff');
  const std::string path = dir / name;
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

// Damage the verifier was never shown before: each is named, and the
// status says the pass did not see everything.
TEST(Verify, DamageIsNamedAndFailsTheRun) {
  const struct {
    uint64_t offset;
    size_t count;
    const char* line;
  } cases[] = {
      {2208548, 12, "ERROR, /etc/fstab cannot be read"},          // fstab's stat data
      {2178840, 24, "ERROR, the listing of / is incomplete"},     // the root's directory item head
  };
  for (const auto& c : cases) {
    TempDir dir;
    const std::string image = Overwritten(dir, "damaged.img", c.offset, c.count);
    Outcome run = RunProgram(PELIDOR_VERIFY_BINARY, image, dir.path());
    EXPECT_EQ(run.status, 1) << c.line;
    const std::vector<std::string> lines = Lines(run.out);
    EXPECT_NE(std::find(lines.begin(), lines.end(), c.line), lines.end()) << run.out;
  }
}

// A damaged size of 2^60 bytes, copied into a 1 MiB tmpfs: refused at once,
// nothing written, and the demo ends with its line.
TEST(Demo, SizeBeyondTheLocalDiskEndsAtOnce) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to mount a small tmpfs";
  TempDir dir;
  std::string bytes = ReadWholeFile(FixturePath("sample.img"));
  std::optional<fuzz::ImageMap> map =
      fuzz::ImageMap::Load(MakeBorrowedMemorySource(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  ASSERT_TRUE(map);
  const auto key = map->Resolve("/usr/include/stdio.h");
  ASSERT_TRUE(key);
  const std::vector<fuzz::MapItem> stat = map->ItemsOf(key->first, key->second, fuzz::kStat);
  ASSERT_EQ(stat.size(), 1u);
  const uint64_t huge = uint64_t{1} << 60;
  for (int i = 0; i < 8; ++i) bytes[stat[0].bodyAt + 8 + i] = static_cast<char>(huge >> (8 * i));  // v2 size
  const std::string image = dir / "huge.img";
  std::ofstream(image, std::ios::binary) << bytes;

  const std::string small = dir / "small";
  ASSERT_EQ(mkdir(small.c_str(), 0755), 0);
  if (mount("tmpfs", small.c_str(), "tmpfs", 0, "size=1m") != 0) GTEST_SKIP() << "cannot mount tmpfs: " << strerror(errno);
  Outcome run = RunProgram(PELIDOR_DEMO_BINARY, image, small);
  struct stat st {};
  const bool created = ::stat((small + "/stdio.h").c_str(), &st) == 0;
  umount(small.c_str());
  EXPECT_EQ(run.status, 0);
  const std::string line = "ERROR, unable to copy /usr/include/stdio.h to stdio.h\n";
  ASSERT_GE(run.out.size(), line.size()) << run.out;
  EXPECT_EQ(run.out.substr(run.out.size() - line.size()), line);
  if (created) {
    EXPECT_EQ(st.st_size, 0);
  }
}

struct VerifyCase {
  const char* disks;     // under the fixture folder; "#N" names a partition
  const char* manifest;
};

void PrintTo(const VerifyCase& c, std::ostream* os) { *os << c.disks; }

const VerifyCase kVerify[] = {
    {"sample.img", "sample.manifest"},
    {"shapes-3.6.img", "shapes-3.6.manifest"},
    {"shapes-3.5.img", "shapes-3.5.manifest"},
    {"notail-3.6.img", "notail-3.6.manifest"},
    {"tea-3.6.img", "tea-3.6.manifest"},
    {"empty-3.6.img", "empty-3.6.manifest"},
    {"dir100k.img", "dir100k.manifest"},
    {"collide-r5.img", "collide-r5.manifest"},
    {"collide-tea.img", "collide-tea.manifest"},
    {"journal-small.img", "journal-small.manifest"},
    {"journal-wrap.img", "journal-wrap.manifest"},
    {"disk-mbr.img", "disk-mbr.p2.manifest"},
    {"disk-mbr.img#5", "disk-mbr.p5.manifest"},
    {"disk-gpt.img", "disk-gpt.p1.manifest"},
    {"disk-gpt.img#3", "disk-gpt.p3.manifest"},
};

class VerifyTest : public ::testing::TestWithParam<VerifyCase> {};

// The trace the pass must print: a line per directory as it enters it, a
// line per regular file, skipping lines for files above 200 MiB; depth
// first, in readdir order, which is the manifest's.
std::vector<std::string> ExpectedTrace(const std::vector<ManifestEntry>& manifest) {
  std::vector<std::string> trace;
  for (const ManifestEntry& e : manifest) {
    std::string name = e.Name();
    if (name == "." || name == "..") continue;
    if (e.type == 'd') {
      trace.push_back("WalkTreeRecursive(" + (e.path == "/" ? std::string() : e.path) + ")");
    } else if (e.type == 'f') {
      trace.push_back(e.path + " (" + std::to_string(e.size) + " bytes)");
      if (e.size > 209715200) trace.push_back(e.path + " is probably too large to retrieve, skipping it.");
    }
  }
  return trace;
}

TEST_P(VerifyTest, TraceCoversTheManifestWithoutErrors) {
  std::string disks = FixturePath(GetParam().disks);
  std::vector<ManifestEntry> manifest = ReadManifest(FixturePath(GetParam().manifest));
  TempDir cwd;
  Outcome run = RunProgram(PELIDOR_VERIFY_BINARY, disks, cwd.path());
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out.find("ERROR, "), std::string::npos);

  std::vector<std::string> lines = Lines(run.out);
  // Detection lines first (a disk reports each of its partitions).
  size_t at = 0;
  while (at < lines.size() && lines[at].ends_with(" is a ReiserFS partition")) ++at;
  ASSERT_GE(at, 1u);
  EXPECT_TRUE(lines[0].starts_with(disks)) << lines[0];  // a whole disk's first is "disk#N"
  std::vector<std::string> trace(lines.begin() + static_cast<ptrdiff_t>(at), lines.end());
  std::vector<std::string> expected = ExpectedTrace(manifest);
  ASSERT_EQ(trace.size(), expected.size());
  for (size_t i = 0; i < trace.size(); ++i) ASSERT_EQ(trace[i], expected[i]) << "line " << at + i;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, VerifyTest, ::testing::ValuesIn(kVerify), [](const auto& info) {
  std::string name;
  for (const char* p = info.param.disks; *p != 0; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return name;
});

}  // namespace
}  // namespace pelidor::test
