// Extended attributes and ACLs through Volume: xattr-3.6 against the
// kernel's listing of it, the stored ACL form against the Linux one, and
// every other fixture without attributes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "discovery/detect.h"
#include "fixtures.h"
#include "fs/acl.h"
#include "fs/attributes.h"
#include "fs/volume.h"
#include "manifest.h"
#include "sha256.h"
#include "xattr_listing.h"

namespace pelidor::test {
namespace {

// The name may carry a "#N" partition suffix, which goes through FixturePath unchanged. Failure to
// find the partition and failure to open the volume both give null, so callers check the pointer
// before using it.
std::unique_ptr<Volume> OpenVolume(const std::string& name) {
  Result<SourcePtr> source = OpenPartitionByName(FixturePath(name));
  if (!source) return nullptr;
  Result<std::unique_ptr<Volume>> volume = Volume::Open(*source, VolumeOptions{});
  if (!volume) return nullptr;
  return std::move(*volume);
}

bool IsDotEntry(const ManifestEntry& e) { return e.Name() == "." || e.Name() == ".."; }

// Returns the hex SHA-256 of the bytes, not a hex dump of them, to be compared with the digests in
// the listing.
std::string HexOf(const std::vector<uint8_t>& bytes) { return Sha256Hex(bytes.data(), bytes.size()); }

// Opens the volume and reads the manifest once for the whole suite. The tests share both and must
// leave them unchanged; a test that needs a different ObjectStat edits the copy that At returns.
class XattrFixture : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // release() hands ownership to the static pointer, which TearDownTestSuite deletes. If the
    // open failed the pointer is null.
    volume_ = OpenVolume("xattr-3.6.img").release();
    manifest_ = new std::vector<ManifestEntry>(ReadManifest(FixturePath("xattr-3.6.manifest")));
  }
  static void TearDownTestSuite() {
    delete volume_;
    delete manifest_;
  }
  // ASSERT cannot be used in a function that returns a value, so a failed lookup records a failure
  // and the caller carries on with a default ObjectStat.
  static ObjectStat At(const std::string& path) {
    Result<ObjectStat> stat = volume_->Lookup(path);
    EXPECT_TRUE(stat.ok()) << path;
    return stat ? *stat : ObjectStat{};
  }
  static Volume* volume_;
  static std::vector<ManifestEntry>* manifest_;
};
Volume* XattrFixture::volume_ = nullptr;
std::vector<ManifestEntry>* XattrFixture::manifest_ = nullptr;

// Every path: the same names as the kernel showed (none where it showed
// none: loop9's attribute is on disk under another generation), each value
// of the listed length and sha256 (ACLs in the Linux form), and the ACL
// holders with the stat data's mode (budget.ods: 644 on disk, though its
// ACL's mask is rw-). Hard-linked names are listed under both.
TEST_F(XattrFixture, EveryPathMatchesTheKernelsListing) {
  ASSERT_NE(volume_, nullptr);
  EXPECT_TRUE(volume_->HoldsAttributes());
  const auto listing = ReadXattrListing(FixturePath("xattr-3.6.xattrs"));
  size_t pathsWithAttributes = 0;
  for (const ManifestEntry& entry : *manifest_) {
    // The dot entries are further names for directories that the manifest also lists by their own
    // path.
    if (IsDotEntry(entry)) continue;
    SCOPED_TRACE(entry.path);
    const ObjectStat object = At(entry.path);
    Result<std::vector<std::string>> names = volume_->AttributeNames(object);
    ASSERT_TRUE(names.ok()) << ErrorText(names.error());
    std::vector<ListedAttribute> got;
    // Each listed name must also be readable, so the name list and the value lookup are checked
    // against each other.
    for (const std::string& name : *names) {
      Result<std::vector<uint8_t>> value = volume_->ReadAttribute(object, name);
      ASSERT_TRUE(value.ok()) << name << ": " << ErrorText(value.error());
      got.push_back({name, value->size(), HexOf(*value)});
    }
    // Vectors compare element by element, so the names found are put in name order first; the
    // listing's attributes have to be in that order as well.
    std::sort(got.begin(), got.end(), [](auto& a, auto& b) { return a.name < b.name; });
    const auto listed = listing.find(entry.path);
    // A path missing from the listing must have no attributes at all, so an extra one fails here
    // just as a lost one does.
    EXPECT_EQ(got, listed == listing.end() ? std::vector<ListedAttribute>{} : listed->second);
    if (listed == listing.end()) continue;
    ++pathsWithAttributes;
    EXPECT_EQ(object.mode, entry.mode);
  }
  // Each manifest path found in the listing was counted once, so a smaller count means that some
  // listed path was never visited.
  EXPECT_EQ(pathsWithAttributes, listing.size()) << "a listed path is missing from the manifest";
}

TEST_F(XattrFixture, AbsentNamesAreNotFound) {
  const ObjectStat thesis = At("/home/ada/thesis.pdf");
  // Removed, never set, and names the kernel could not have written
  // (among them the directories around the attribute files).
  for (const char* name : {"user.draft-of", "user.nothing", "trusted.author", "system.posix_acl_access", "", ".", "..",
                           "user.", "author", "system.other", "user.a/b", "../C.0"}) {
    Result<std::vector<uint8_t>> value = volume_->ReadAttribute(thesis, name);
    ASSERT_FALSE(value.ok()) << name;
    // The exact error matters: a refused or malformed name has to look the same as an attribute
    // that is simply not there.
    EXPECT_EQ(value.error(), Error::NotFound) << name;
  }
  // Here the object itself has no attributes, unlike thesis.pdf above, which has some but not
  // under the names asked for.
  Result<std::vector<uint8_t>> none = volume_->ReadAttribute(At("/etc/fstab"), "user.author");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), Error::NotFound);
  // loop9's attribute stays where the kernel no longer looks.
  Result<std::vector<uint8_t>> hidden = volume_->ReadAttribute(At("/devices/loop9"), "trusted.backing");
  ASSERT_FALSE(hidden.ok());
  EXPECT_EQ(hidden.error(), Error::NotFound);
}

// Devices are looked up under their key's directory id, other 3.6 objects
// under their stat data's generation (the fixture README gives both).
TEST_F(XattrFixture, DirectoryNamesFollowTheKernel) {
  // The name is the object id, a dot and a second number, both in upper-case hex without prefix or
  // padding.
  EXPECT_EQ(AttributeDirectoryName(At("/devices/ttyS4")), "4C.F");
  EXPECT_EQ(AttributeDirectoryName(At("/devices/loop9")), "4E.F");
  // Only this local copy is edited. With v2 set, object id 0xC and generation 0x2A give "C.2A".
  // Clearing v2 switches the second part to the key's directory id, 0x1F, so the name becomes
  // "C.1F" although the generation is still 0x2A.
  ObjectStat file = At("/home/ada/thesis.pdf");
  file.generation = 0x2A;
  file.key.objectId = 0xC;
  EXPECT_EQ(AttributeDirectoryName(file), "C.2A");
  file.v2 = false;
  file.key.dirId = 0x1F;
  EXPECT_EQ(AttributeDirectoryName(file), "C.1F");
}

// Everything else: kernel-made (mounted without attributes, one of them
// 3.5) and tool-made images list no attribute and find none.
class NoAttributes : public testing::TestWithParam<std::string> {};

TEST_P(NoAttributes, EveryObjectListsNone) {
  std::unique_ptr<Volume> volume = OpenVolume(GetParam());
  ASSERT_NE(volume, nullptr);
  EXPECT_FALSE(volume->HoldsAttributes());
  // A std::function, since the lambda has to call itself. An ASSERT inside it returns only from
  // the current call: a directory that fails to list is not descended into, while its siblings are
  // still walked.
  std::function<void(const ObjectStat&, int)> walk = [&](const ObjectStat& dir, int depth) {
    // Subdirectories are collected during the listing and entered after it, so no ListDirectory
    // call runs inside another one's callback.
    std::vector<ObjectStat> subdirectories;
    Status listed = volume->ListDirectory(dir, 0, [&](const ListedEntry& entry) {
      // Following "." or ".." would walk the same directories again and again until the depth
      // limit.
      if (entry.name == "." || entry.name == "..") return true;
      Result<std::vector<std::string>> names = volume->AttributeNames(entry.stat);
      EXPECT_TRUE(names.ok() && names->empty()) << entry.name;
      // Asks for an ACL by name as well, since an empty name list alone does not show that a
      // direct read finds nothing.
      Result<std::vector<uint8_t>> acl = volume->ReadAttribute(entry.stat, kAclAccessName);
      EXPECT_TRUE(!acl.ok() && acl.error() == Error::NotFound) << entry.name;
      if (entry.stat.IsDirectory()) subdirectories.push_back(entry.stat);
      return true;
    });
    ASSERT_TRUE(listed.ok());
    // Bounds the recursion. The root is at depth 0; a directory at depth 80 still has its entries
    // checked, but its subdirectories are not entered.
    if (depth < 80)
      for (const ObjectStat& sub : subdirectories) walk(sub, depth + 1);
  };
  Result<ObjectStat> root = volume->Lookup("/");
  ASSERT_TRUE(root.ok());
  // The walk checks only the entries inside a directory and skips ".", so the root needs its own
  // check.
  Result<std::vector<std::string>> rootNames = volume->AttributeNames(*root);
  EXPECT_TRUE(rootNames.ok() && rootNames->empty());
  walk(*root, 0);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, NoAttributes,
                         testing::Values("sample.img", "shapes-3.6.img", "shapes-3.5.img", "notail-3.6.img",
                                         "tea-3.6.img", "disk-mbr.img#2", "disk-mbr.img#5", "disk-gpt.img#1",
                                         "disk-gpt.img#3", "empty-3.6.img", "dir100k.img", "collide-r5.img",
                                         "collide-tea.img", "journal-small.img", "journal-wrap.img",
                                         "journal-relocated.img", "bs512.img", "bs1024.img", "bs2048.img",
                                         "bs8192.img", "old-super.img"),
                         [](const testing::TestParamInfo<std::string>& info) {
                           // Test names may hold only letters, digits and underscores and must be
                           // unique. "shapes-3.6.img" becomes "shapes_3_6"; "disk-mbr.img#2"
                           // becomes "disk_mbr_p2", where the suffix keeps it apart from partition
                           // 5 of the same image.
                           std::string name = info.param.substr(0, info.param.find(".img"));
                           if (info.param.find('#') != std::string::npos)
                             name += "_p" + info.param.substr(info.param.find('#') + 1);
                           for (char& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

// Stored ACLs, as bytes: version 1, then (tag, permissions[, id]).
struct AclCase {
  const char* name;
  std::vector<uint8_t> stored;
  std::vector<uint8_t> linuxForm;  // empty: Corrupt
};

// gtest finds this by argument-dependent lookup and prints the case's name instead of its byte
// vectors.
void PrintTo(const AclCase& c, std::ostream* out) { *out << c.name; }

// Low byte first whatever the host's byte order: Le16(0x20) gives 20 00, and Le32(1500), which is
// 0x5DC, gives DC 05 00 00.
std::vector<uint8_t> Le16(uint16_t v) { return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}; }
std::vector<uint8_t> Le32(uint32_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}
std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}
// A stored entry without an id takes 4 bytes, while Named adds a 4-byte id and takes 8.
std::vector<uint8_t> Short(uint16_t tag, uint16_t perm) { return Cat({Le16(tag), Le16(perm)}); }
std::vector<uint8_t> Named(uint16_t tag, uint16_t perm, uint32_t id) { return Cat({Le16(tag), Le16(perm), Le32(id)}); }
// The Linux form: every entry with an id, 0xFFFFFFFF where it has none.
std::vector<uint8_t> Full(uint16_t tag, uint16_t perm, uint32_t id = 0xFFFFFFFF) { return Named(tag, perm, id); }

// Tags are 1 for the owner, 2 a named user, 4 the owning group, 8 a named group, 0x10 the mask and
// 0x20 others; permissions are r=4, w=2, x=1. In the first case the stored form takes 4 + 4*4 +
// 2*8 = 36 bytes, and the Linux form 4 + 6*8 = 52.
std::vector<AclCase> AclCases() {
  // v1 heads the stored form and v2 the Linux one; the version_2 case puts v2 at the head of
  // stored bytes, which must be refused.
  const auto v1 = Le32(1), v2 = Le32(2);
  // The accepted cases come first. Ids of named users must rise strictly: 7 then 9 converts, 9
  // then 7 and 7 then 7 are refused. A named entry requires a mask, yet a mask may stand without
  // one. Permission 016 is octal, 14 in decimal, and so sets a bit above the 7 of rwx.
  return {
      // The fixture's inbox default ACL: u::rwx,u:1500:rwx,g::r-x,g:2500:rwx,m::rwx,o::---
      {"six_entries_36_bytes",
       Cat({v1, Short(1, 7), Named(2, 7, 1500), Short(4, 5), Named(8, 7, 2500), Short(0x10, 7), Short(0x20, 0)}),
       Cat({v2, Full(1, 7), Full(2, 7, 1500), Full(4, 5), Full(8, 7, 2500), Full(0x10, 7), Full(0x20, 0)})},
      {"base_entries_only", Cat({v1, Short(1, 6), Short(4, 4), Short(0x20, 4)}),
       Cat({v2, Full(1, 6), Full(4, 4), Full(0x20, 4)})},
      {"mask_without_named", Cat({v1, Short(1, 6), Short(4, 4), Short(0x10, 4), Short(0x20, 0)}),
       Cat({v2, Full(1, 6), Full(4, 4), Full(0x10, 4), Full(0x20, 0)})},
      {"named_users_by_rising_id",
       Cat({v1, Short(1, 6), Named(2, 6, 7), Named(2, 4, 9), Short(4, 4), Short(0x10, 6), Short(0x20, 0)}),
       Cat({v2, Full(1, 6), Full(2, 6, 7), Full(2, 4, 9), Full(4, 4), Full(0x10, 6), Full(0x20, 0)})},
      {"no_bytes", {}, {}},
      {"version_only", v1, {}},
      {"version_2", Cat({v2, Short(1, 6), Short(4, 4), Short(0x20, 4)}), {}},
      {"cut_inside_short_entry", Cat({v1, Short(1, 6), Short(4, 4), Short(0x20, 4), Le16(0x20)}), {}},
      {"named_entry_cut_to_4_bytes", Cat({v1, Short(1, 6), Short(2, 6)}), {}},
      {"unknown_tag", Cat({v1, Short(1, 6), Short(4, 4), Short(0x40, 4)}), {}},
      {"tag_0", Cat({v1, Short(0, 6), Short(4, 4), Short(0x20, 4)}), {}},
      {"group_before_owner", Cat({v1, Short(4, 4), Short(1, 6), Short(0x20, 4)}), {}},
      {"owner_twice", Cat({v1, Short(1, 6), Short(1, 6), Short(4, 4), Short(0x20, 4)}), {}},
      {"named_users_out_of_order",
       Cat({v1, Short(1, 6), Named(2, 6, 9), Named(2, 4, 7), Short(4, 4), Short(0x10, 6), Short(0x20, 0)}), {}},
      {"named_user_repeated",
       Cat({v1, Short(1, 6), Named(2, 6, 7), Named(2, 4, 7), Short(4, 4), Short(0x10, 6), Short(0x20, 0)}), {}},
      {"named_without_mask", Cat({v1, Short(1, 6), Named(2, 6, 7), Short(4, 4), Short(0x20, 0)}), {}},
      {"no_owning_group", Cat({v1, Short(1, 6), Short(0x20, 4)}), {}},
      {"no_other", Cat({v1, Short(1, 6), Short(4, 4)}), {}},
      {"entry_after_other", Cat({v1, Short(1, 6), Short(4, 4), Short(0x20, 4), Short(0x10, 4)}), {}},
      {"permission_beyond_rwx", Cat({v1, Short(1, 016), Short(4, 4), Short(0x20, 4)}), {}},
  };
}

class AclForm : public testing::TestWithParam<AclCase> {};

TEST_P(AclForm, ConvertsOrRefuses) {
  const AclCase& c = GetParam();
  Result<std::vector<uint8_t>> got = AclToLinuxForm(ByteView(c.stored.data(), c.stored.size()));
  // An empty expected form marks a refusal. It cannot be confused with a real result, since a
  // converted ACL has at least its version bytes.
  if (c.linuxForm.empty()) {
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), Error::Corrupt);
  } else {
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(*got, c.linuxForm);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, AclForm, testing::ValuesIn(AclCases()),
                         [](const testing::TestParamInfo<AclCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pelidor::test
