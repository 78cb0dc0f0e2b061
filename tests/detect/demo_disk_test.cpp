// pelidor-demo pointed at a whole disk opens its first ReiserFS partition.
#include <gtest/gtest.h>

#include <cstdio>

#include "fixtures.h"
#include "manifest.h"
#include "scoped_env.h"
#include "sha256.h"

namespace pelidor {
namespace {

using test::FixturePath;

// Inside shell single quotes only the quote itself is special, so each one closes the string, adds
// an escaped quote and reopens it: it's becomes 'it'\''s'.
std::string Quoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Standard output of the demo run in `dir`.
std::string RunDemo(const std::string& dir) {
  // Input comes from /dev/null, so a read in the demo meets end of file instead of waiting on a
  // terminal.
  std::string command = "cd " + Quoted(dir) + " && " + Quoted(PELIDOR_DEMO_PROGRAM) + " </dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return "cannot run";
  std::string out;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  // pclose gives the wait status, which is 0 just for a normal exit with code 0.
  int status = ::pclose(pipe);
  EXPECT_EQ(status, 0);
  return out;
}

// The result points into `manifest`, which must outlive it. A missing path throws, which fails the
// test, so callers need no check.
const test::ManifestEntry& Find(const std::vector<test::ManifestEntry>& manifest, const std::string& path) {
  for (const test::ManifestEntry& e : manifest)
    if (e.path == path) return e;
  throw std::runtime_error("not in manifest: " + path);
}

TEST(DetectDemo, WholeDiskOpensItsFirstReiserFsPartition) {
  const std::string disk = FixturePath("disk-mbr.img");
  const std::vector<test::ManifestEntry> manifest = test::ReadManifest(FixturePath("disk-mbr.p2.manifest"));
  test::TempDir work;
  test::ScopedEnv env;
  env.Set("PELIDOR_DISKS", disk);
  const std::string out = RunDemo(work.path());

  std::string head = disk + "#2 is a ReiserFS partition\n" + disk + "#5 is a ReiserFS partition\n" +
                     "*** Listing of \"/\":\n";
  for (const test::ManifestEntry* e : test::ChildrenOf(manifest, "/")) head += e->Name() + "\n";
  head += "*** Contents of /etc/fstab:\n";
  ASSERT_EQ(out.substr(0, head.size()), head);

  const test::ManifestEntry& fstab = Find(manifest, "/etc/fstab");
  // The hash below reads fstab.size bytes straight from the buffer, so shorter output has to stop
  // the test here.
  ASSERT_GE(out.size(), head.size() + fstab.size);
  EXPECT_EQ(test::Sha256Hex(out.data() + head.size(), fstab.size), fstab.sha256);
  EXPECT_EQ(out.substr(head.size() + fstab.size), "OK, /usr/include/stdio.h copied successfully to stdio.h\n");

  // RunDemo changed into the temporary directory first, so the relative name stdio.h lands there.
  const std::string copy = test::ReadWholeFile(work / "stdio.h");
  EXPECT_EQ(test::Sha256Hex(copy.data(), copy.size()), Find(manifest, "/usr/include/stdio.h").sha256);
}

}  // namespace
}  // namespace pelidor
