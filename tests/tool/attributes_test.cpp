// Extended attributes and ACLs of xattr-3.6 carried off by pelidor copy and
// by pelidor tar (extracted by GNU tar), against the kernel's listing.
#include <gtest/gtest.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <map>
#include <optional>

#include "fixtures.h"
#include "local_attributes.h"
#include "manifest.h"
#include "run.h"
#include "tree_check.h"

namespace pelidor::test {
namespace {

using Listing = std::map<std::string, std::vector<ListedAttribute>>;

// Every object of the fixture shows on `root` what the kernel listed for it.
// `aclGroupFromMode`: an archive carries an access ACL's group:: as the
// mode's group bits (the mask's), so only its size is compared.
void ExpectListedAttributes(const std::string& root, bool aclGroupFromMode = false) {
  const Listing listing = ReadXattrListing(FixturePath("xattr-3.6.xattrs"));
  size_t withAttributes = 0;
  for (const ManifestEntry& e : ReadManifest(FixturePath("xattr-3.6.manifest"))) {
    if (e.Name() == "." || e.Name() == ".." || e.path.starts_with("/.reiserfs_priv")) continue;
    const auto listed = listing.find(e.path);
    const std::vector<ListedAttribute> want = listed == listing.end() ? std::vector<ListedAttribute>{} : listed->second;
    std::vector<ListedAttribute> local = LocalAttributes(root + e.path);
    if (aclGroupFromMode && local.size() == want.size()) {
      for (size_t i = 0; i < local.size(); ++i)
        if (local[i].name == "system.posix_acl_access" && want[i].name == local[i].name) local[i].sha256 = want[i].sha256;
    }
    EXPECT_EQ(local, want) << e.path;
    withAttributes += !want.empty();
  }
  EXPECT_GT(withAttributes, 0u) << "the listing holds attributes";
}

// The permission bits an access ACL in the Linux xattr form gives (owner,
// then the mask or else the owning group, then others): setting the ACL
// sets them, so a file whose mode on disk fell behind its ACL takes them.
std::optional<uint32_t> AclPermissions(const std::string& path) {
  char value[512];
  const ssize_t size = lgetxattr(path.c_str(), "system.posix_acl_access", value, sizeof value);
  if (size < 4) return std::nullopt;
  uint32_t owner = 0, group = 0, mask = 0, other = 0;
  bool masked = false;
  for (ssize_t at = 4; at + 8 <= size; at += 8) {
    const uint32_t tag = uint8_t(value[at]) | uint8_t(value[at + 1]) << 8, perm = uint8_t(value[at + 2]) & 7;
    if (tag == 0x01) owner = perm;
    if (tag == 0x04) group = perm;
    if (tag == 0x10) mask = perm, masked = true;
    if (tag == 0x20) other = perm;
  }
  return owner << 6 | (masked ? mask : group) << 3 | other;
}

void ExpectManifestTree(const std::string& root, bool sockets) {
  auto volume = OpenFixtureVolume(FixturePath("xattr-3.6.img"));
  ASSERT_NE(volume, nullptr);
  std::vector<ManifestEntry> manifest = ReadManifest(FixturePath("xattr-3.6.manifest"));
  for (ManifestEntry& e : manifest)
    if (auto acl = AclPermissions(root + e.path)) e.mode = (e.mode & ~0777u) | *acl;
  ExpectTreeEquals(root, manifest, *volume, {sockets, true, true});
}

// trusted.* and devices need root, as they did on the disk's own system;
// values of up to 64 KiB need a file system that holds them (tmpfs does,
// ext4 without large attributes does not).
#define PELIDOR_REQUIRE_ROOT_AND_TMPFS()                                                        \
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to set trusted.* and make devices";          \
  struct statfs fs {};                                                                          \
  if (statfs("/dev/shm", &fs) != 0 || fs.f_type != 0x01021994) GTEST_SKIP() << "/dev/shm is no tmpfs"

TEST(ToolAttributes, CopyKeepsEveryAttributeAndAcl) {
  PELIDOR_REQUIRE_ROOT_AND_TMPFS();
  TempDir dir("/dev/shm");
  const std::string dest = dir / "copy";
  const ToolRun run = RunTool({"copy", "-q", FixturePath("xattr-3.6.img"), "/", dest});
  ASSERT_EQ(run.status, 0) << run.err;
  ExpectManifestTree(dest, true);
  ExpectListedAttributes(dest);
}

TEST(ToolAttributes, ArchiveKeepsEveryAttributeAndAcl) {
  PELIDOR_REQUIRE_ROOT_AND_TMPFS();
  TempDir dir("/dev/shm");
  const std::string archive = dir / "all.tar", extracted = dir / "x";
  const ToolRun run = RunTool({"tar", "-q", FixturePath("xattr-3.6.img"), "-f", archive});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string extract = "mkdir '" + extracted + "' && tar --numeric-owner --xattrs --xattrs-include='*' --acls -C '" +
                              extracted + "' -xpf '" + archive + "'";
  ASSERT_EQ(std::system(extract.c_str()), 0) << extract;
  ExpectManifestTree(extracted, false);
  ExpectListedAttributes(extracted, true);
}

}  // namespace
}  // namespace pelidor::test
