// Every partition detection reports opens through the library's boundary and
// holds the tree its manifest records.
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "fixtures.h"
#include "manifest.h"
#include "pelidor.h"
#include "scoped_env.h"
#include "sha256.h"

namespace pelidor {
namespace {

using test::FixturePath;

// Collect captures nothing, so it reaches the test's vector through this pointer, which must be
// set before detection calls it.
std::vector<std::string>* g_names = nullptr;
void Collect(const char* name, uint32_t) { g_names->push_back(name); }

// One line in the form both sides of the comparison share: mode in octal, size in decimal. Mode
// 0x81A4 and size 12 give path, 100644, 12 and sha, with tabs between.
std::string Line(const std::string& path, uint32_t mode, uint64_t size, const std::string& sha) {
  char head[64];
  std::snprintf(head, sizeof head, "\t%o\t%llu\t", mode, static_cast<unsigned long long>(size));
  return path + head + sha;
}

// The root already ends in a slash, so it is dropped: "/" and "etc" give "/etc", "/etc" and
// "fstab" give "/etc/fstab".
std::string Child(const std::string& dir, const std::string& name) { return (dir == "/" ? "" : dir) + "/" + name; }

std::string FileSha(FileSystem& fs, const std::string& path) {
  uint32_t handle = fs.FileOpen(path.c_str());
  if (handle == kInvalidHandle) return "cannot open";
  test::Sha256 sha;
  std::vector<uint8_t> buffer(1 << 20);
  uint32_t count = 0;
  // Stops at a failed read as well as at a count of 0, so after a failure the digest covers just
  // the bytes hashed until then.
  while (fs.FileRead(handle, buffer.data(), static_cast<uint32_t>(buffer.size()), &count) != 0 && count != 0)
    sha.Update(buffer.data(), count);
  fs.FileClose(handle);
  return sha.HexDigest();
}

// The tree in manifest order: each directory's entries as delivered, a
// subdirectory's own lines right after its entry.
void Walk(FileSystem& fs, const std::string& dir, std::vector<std::string>& out) {
  uint32_t handle = fs.DirOpen(dir.c_str());
  if (handle == kInvalidHandle) {
    out.push_back("cannot list " + dir);
    return;
  }
  DirEntry entry{};
  while (fs.DirNext(handle, &entry) != 0) {
    std::string name = entry.name, path = Child(dir, name);
    // The top four bits of the mode hold the file type: 0x41ED & 0xF000 is 0x4000, a directory.
    bool regular = (entry.mode & 0xF000) == 0x8000, directory = (entry.mode & 0xF000) == 0x4000;
    out.push_back(Line(path, entry.mode, entry.size, regular ? FileSha(fs, path) : "-"));
    // "." and ".." get their lines but are not entered, as following them would never end. This
    // directory's handle stays open meanwhile, so one is held per level of depth.
    if (directory && name != "." && name != "..") Walk(fs, path, out);
  }
  fs.DirClose(handle);
}

TEST(DetectWalk, EveryReportedNameOpensItsTree) {
  const std::string mbr = FixturePath("disk-mbr.img"), gpt = FixturePath("disk-gpt.img");
  test::ScopedEnv env;
  env.Set("PELIDOR_DISKS", mbr + ":" + gpt);
  std::vector<std::string> names;
  g_names = &names;
  FS_Autodetect(Collect, 0);
  g_names = nullptr;
  const std::vector<std::pair<std::string, std::string>> expected = {{mbr + "#2", "disk-mbr.p2.manifest"},
                                                                     {mbr + "#5", "disk-mbr.p5.manifest"},
                                                                     {gpt + "#1", "disk-gpt.p1.manifest"},
                                                                     {gpt + "#3", "disk-gpt.p3.manifest"}};
  // Stops the test on a mismatch, because the loop indexes names by the positions in expected.
  ASSERT_EQ(names.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    const auto& [name, manifestName] = expected[i];
    SCOPED_TRACE(name);
    EXPECT_EQ(names[i], name);
    std::vector<std::string> want;
    for (const test::ManifestEntry& e : test::ReadManifest(FixturePath(manifestName)))
      want.push_back(Line(e.path, e.mode, e.size, e.sha256));
    FileSystem* fs = FS_CreateInstance(name.c_str());
    ASSERT_NE(fs, nullptr);
    DirEntry root{};
    ASSERT_NE(fs->Stat("/", &root), 0);
    // Walk writes lines for a directory's entries, not for the directory it is given, so the
    // root's own line comes from Stat.
    std::vector<std::string> got = {Line("/", root.mode, root.size, "-")};
    Walk(*fs, "/", got);
    fs->Release();
    EXPECT_EQ(got, want);
  }
}

}  // namespace
}  // namespace pelidor
