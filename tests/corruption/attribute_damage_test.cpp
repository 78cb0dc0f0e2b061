// Damaged attributes on xattr-3.6: each case breaks one part of the hidden
// attribute store, and Volume reports the attribute (or the object's list)
// with the expected failure kind, while the file's own bytes still read.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>

#include "damaged_image.h"
#include "fs/volume.h"
#include "sha256.h"

namespace pelidor::test {
namespace {

using fuzz::kDirect;
using fuzz::kIndirect;
using fuzz::kStat;

constexpr char kXattrs[] = "/.reiserfs_priv/xattrs";
constexpr char kThesis[] = "/home/ada/thesis.pdf";
constexpr char kBudget[] = "/srv/share/budget.ods";
// Byte offsets for the patches. The first two lie in a directory entry head, after its 4-byte
// offset field; the last two lie in an object's stat data body, where the size takes 8 bytes and
// the generation 4.
constexpr size_t kEntryDirId = 4, kEntryObjectId = 8, kStatSize = 8, kStatGeneration = 40;

// Throws instead of using ASSERT, which cannot leave a helper that returns a value. A case whose
// assumptions about the image fail then stops, rather than passing without having done its damage.
void Require(bool condition, const std::string& what) {
  if (!condition) throw std::runtime_error("fixture no longer fits the case: " + what);
}

// The entry in xattrs of the attribute directory of the object at `path`
// (found by its object id, as this map reads no stat data), and its name.
fuzz::MapEntry DirectoryEntry(const FixtureImage& im, const std::string& path, fuzz::MapItem* item = nullptr) {
  // Directory names start with the object id in upper-case hex and a dot. The dot keeps ids apart:
  // for object 0x1F the prefix "1F." does not match a name starting "1F0.". Eight digits, the dot
  // and the terminator need 10 of the 16 bytes.
  char prefix[16];
  std::snprintf(prefix, sizeof prefix, "%X.", im.Key(path).second);
  for (const fuzz::MapEntry& entry : im.map.EntriesOf(im.Key(kXattrs).first, im.Key(kXattrs).second))
    if (entry.name.rfind(prefix, 0) == 0) return im.Entry(kXattrs, entry.name, item);
  // Reached only when no name matched, and it throws; the return after it is there for the
  // compiler.
  Require(false, path + " has an attribute directory");
  return {};
}

std::string AttributeFile(const FixtureImage& im, const std::string& path, const std::string& name) {
  return std::string(kXattrs) + "/" + DirectoryEntry(im, path).name + "/" + name;
}

// The image byte where the attribute file's first byte (its header) lies.
uint64_t AttributeData(const FixtureImage& im, const std::string& path, const std::string& name) {
  const auto [dirId, objectId] = im.Key(AttributeFile(im, path, name));
  const std::vector<fuzz::MapItem> direct = im.map.ItemsOf(dirId, objectId, kDirect);
  // A file kept in a direct item has its bytes in the item body itself. Otherwise the body of the
  // indirect item is a list of 4-byte block pointers, and the first one leads to the header.
  if (!direct.empty()) return direct[0].bodyAt;
  const std::vector<fuzz::MapItem> indirect = im.map.ItemsOf(dirId, objectId, kIndirect);
  Require(!indirect.empty(), name + " has a body");
  const std::vector<uint8_t> pointer = im.map.Read(indirect[0].bodyAt, 4);
  // The pointer is little-endian. The top byte is widened to unsigned first, because a value of
  // 0x80 or more shifted by 24 would not fit in an int.
  return im.Block(pointer[0] | pointer[1] << 8 | pointer[2] << 16 | static_cast<uint32_t>(pointer[3]) << 24);
}

uint64_t AttributeStat(const FixtureImage& im, const std::string& path, const std::string& name) {
  return im.Item(AttributeFile(im, path, name), kStat).bodyAt;
}

// Changes only the two ids in the entry head. The name and its place in the directory stay, so a
// lookup still finds the entry but is sent on to `target`.
void Retarget(Patch& p, const fuzz::MapEntry& entry, std::pair<uint32_t, uint32_t> target) {
  p.Put32(entry.headAt + kEntryDirId, target.first);
  p.Put32(entry.headAt + kEntryObjectId, target.second);
}

// Expected outcomes: a failure kind, or success (names: as listed).
enum class Outcome { kListed, kEmpty, kNotFound, kCorrupt };

// The damage is a function of the image rather than a finished patch, so the table can be built
// while tests are registered, with no fixture at hand.
struct Case {
  std::string name;
  std::function<void(const FixtureImage&, Patch&)> damage;
  std::string path;       // the object whose attributes are asked for
  std::string attribute;  // the one read
  Outcome value;          // of ReadAttribute (kListed: reads as before)
  Outcome names;          // of AttributeNames
};

// Found by GoogleTest through the argument's namespace; without it a failing parameter would be
// printed as raw bytes.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

std::vector<Case> Cases() {
  // The lambda runs long after this call returns, so it copies what it captures. The path and name
  // are copied as pointers, which therefore have to point at constants or literals.
  const auto dataOf = [](const char* path, const char* name, size_t at, std::vector<uint8_t> bytes) {
    return [=](const FixtureImage& im, Patch& p) { p.Bytes(AttributeData(im, path, name) + at, bytes); };
  };
  // Rewrites only the size in the stat data, computed from the size in the undamaged image; the
  // body keeps all its bytes.
  const auto sizeOf = [](const char* path, const char* name, std::function<uint64_t(uint64_t)> size) {
    return [=](const FixtureImage& im, Patch& p) {
      const uint64_t at = AttributeStat(im, path, name) + kStatSize;
      const std::vector<uint8_t> old = im.map.Read(at, 8);
      uint64_t value = 0;
      // Little-endian, so the loop starts at the highest byte and shifts it up as the lower ones
      // follow.
      for (int i = 7; i >= 0; --i) value = value << 8 | old[i];
      p.Put64(at, size(value));
    };
  };
  // Byte 8 of the attribute file is the stored ACL's version; its entries follow.
  constexpr size_t kAcl = 8 + 4;
  // Damage inside one attribute fails its read but leaves the list whole, damage to a directory on
  // the way fails both, and a directory that no longer matches the object means no attributes. In
  // the ACL cases the first entry's tag is at byte 12 and the next at 16, and a size of s - 2 cuts
  // the last entry short.
  return {
      {"header_magic_wrong", dataOf(kThesis, "user.author", 0, {'X'}), kThesis, "user.author", Outcome::kCorrupt,
       Outcome::kListed},
      {"file_cut_inside_header", sizeOf(kThesis, "user.title", [](uint64_t) { return 5; }), kThesis, "user.title",
       Outcome::kCorrupt, Outcome::kListed},
      {"file_size_beyond_any_value", sizeOf(kThesis, "user.title", [](uint64_t) { return uint64_t{1} << 40; }), kThesis,
       "user.title", Outcome::kCorrupt, Outcome::kListed},
      {"acl_entries_do_not_fill_it", sizeOf(kBudget, "system.posix_acl_access", [](uint64_t s) { return s - 2; }),
       kBudget, "system.posix_acl_access", Outcome::kCorrupt, Outcome::kListed},
      {"acl_tag_unknown", dataOf(kBudget, "system.posix_acl_access", kAcl + 4, {0x40, 0}), kBudget,
       "system.posix_acl_access", Outcome::kCorrupt, Outcome::kListed},
      {"acl_entries_out_of_order", dataOf(kBudget, "system.posix_acl_access", kAcl, {0x20, 0}), kBudget,
       "system.posix_acl_access", Outcome::kCorrupt, Outcome::kListed},
      {"acl_version_2", dataOf(kBudget, "system.posix_acl_access", 8, {2}), kBudget, "system.posix_acl_access",
       Outcome::kCorrupt, Outcome::kListed},
      // The kernel looks the directory up by name and finds nothing: the
      // attributes are gone from its view, and from ours.
      {"object_generation_changed",
       [](const FixtureImage& im, Patch& p) { p.Put32(im.Item(kThesis, kStat).bodyAt + kStatGeneration, 0x77); }, kThesis,
       "user.author", Outcome::kNotFound, Outcome::kEmpty},
      {"directory_named_for_another_object",
       [](const FixtureImage& im, Patch& p) {
         fuzz::MapItem item;
         const fuzz::MapEntry entry = DirectoryEntry(im, kThesis, &item);
         // If the name ended in 9 already, the patch would change nothing and the case would run
         // on a sound image.
         Require(entry.name.back() != '9', "the generation does not end in 9");
         // An entry's location counts from the start of its item's body, and adding the name's
         // length less one reaches its last character.
         p.Bytes(item.bodyAt + entry.location + entry.name.size() - 1, {'9'});
       },
       kThesis, "user.author", Outcome::kNotFound, Outcome::kEmpty},
      {"attribute_names_object_without_stat_data",
       [](const FixtureImage& im, Patch& p) {
         const std::string dir = std::string(kXattrs) + "/" + DirectoryEntry(im, kThesis).name;
         // The list is still expected whole, so AttributeNames must not depend on the stat data of
         // the files it names.
         Retarget(p, im.Entry(dir, "user.author"), {15, 0x7FFFFFF0});
       },
       kThesis, "user.author", Outcome::kCorrupt, Outcome::kListed},
      {"attribute_is_a_directory",
       [](const FixtureImage& im, Patch& p) {
         const std::string dir = std::string(kXattrs) + "/" + DirectoryEntry(im, kThesis).name;
         // Here the target does exist, so it is the kind of object, not its absence, that has to
         // be refused.
         Retarget(p, im.Entry(dir, "user.author"), im.Key(kXattrs));
       },
       kThesis, "user.author", Outcome::kCorrupt, Outcome::kListed},
      {"attribute_name_without_namespace",
       [](const FixtureImage& im, Patch& p) {
         const std::string dir = std::string(kXattrs) + "/" + DirectoryEntry(im, kThesis).name;
         fuzz::MapItem item;
         const fuzz::MapEntry entry = im.Entry(dir, "user.author", &item);
         // Turns "user.author" into "xser.author". The case reads the undamaged user.title, which
         // must still succeed, while the list must fail as a whole instead of quietly dropping the
         // bad name.
         p.Bytes(item.bodyAt + entry.location, {'x'});
       },
       kThesis, "user.title", Outcome::kListed, Outcome::kCorrupt},
      // Loops through .reiserfs_priv: every directory on the way must name
      // the one it was reached from as its "..".
      {"object_directory_is_xattrs_itself",
       [](const FixtureImage& im, Patch& p) { Retarget(p, DirectoryEntry(im, kThesis), im.Key(kXattrs)); }, kThesis,
       "user.author", Outcome::kCorrupt, Outcome::kCorrupt},
      {"object_directory_is_the_private_root",
       [](const FixtureImage& im, Patch& p) { Retarget(p, DirectoryEntry(im, kThesis), im.Key("/.reiserfs_priv")); },
       kThesis, "user.author", Outcome::kCorrupt, Outcome::kCorrupt},
      {"xattrs_is_the_private_root",
       [](const FixtureImage& im, Patch& p) {
         Retarget(p, im.Entry("/.reiserfs_priv", "xattrs"), im.Key("/.reiserfs_priv"));
       },
       kThesis, "user.author", Outcome::kCorrupt, Outcome::kCorrupt},
      {"private_root_is_the_root",
       [](const FixtureImage& im, Patch& p) { Retarget(p, im.Entry("/", ".reiserfs_priv"), {1, 2}); }, kThesis,
       "user.author", Outcome::kCorrupt, Outcome::kCorrupt},
      {"xattrs_without_stat_data",
       [](const FixtureImage& im, Patch& p) { Retarget(p, im.Entry("/.reiserfs_priv", "xattrs"), {15, 0x7FFFFFF0}); },
       kThesis, "user.author", Outcome::kCorrupt, Outcome::kCorrupt},
  };
}

// A short read counts as a failure too. The text returned then is no hex digest, so the comparison
// with the expected hash fails and shows why.
std::string ShaOfFile(const Volume& volume, const ObjectStat& file) {
  std::vector<uint8_t> bytes(static_cast<size_t>(file.size));
  Result<size_t> got = volume.ReadFile(file, 0, bytes.data(), bytes.size());
  if (!got || *got != bytes.size()) return "read failed";
  return Sha256Hex(bytes.data(), bytes.size());
}

// Matches failure kinds only: kListed and kEmpty give false for every error, so a caller has to
// deal with successes first.
bool Is(Error error, Outcome outcome) {
  return (outcome == Outcome::kNotFound && error == Error::NotFound) ||
         (outcome == Outcome::kCorrupt && error == Error::Corrupt);
}

class AttributeDamage : public testing::TestWithParam<Case> {};

TEST_P(AttributeDamage, ReportedWithItsKind) {
  const Case& c = GetParam();
  const FixtureImage& im = Fixture("xattr-3.6");
  // Read before the damage, as the kernel listed it.
  Result<std::unique_ptr<Volume>> sound = Volume::Open(im.source, VolumeOptions::FromEnvironment());
  ASSERT_TRUE(sound.ok());
  Result<ObjectStat> before = (*sound)->Lookup(c.path);
  ASSERT_TRUE(before.ok());
  Result<std::vector<std::string>> listed = (*sound)->AttributeNames(*before);
  Result<std::vector<uint8_t>> value = (*sound)->ReadAttribute(*before, c.attribute);
  ASSERT_TRUE(listed.ok() && value.ok());

  Patch patch;
  c.damage(im, patch);
  Result<std::unique_ptr<Volume>> volume = Volume::Open(MakePatchedSource(im.source, patch), VolumeOptions::FromEnvironment());
  ASSERT_TRUE(volume.ok()) << "damaged attributes refused the open: " << ErrorText(volume.error());
  // Damage on the way to the attributes is no reason to say there are none.
  EXPECT_TRUE((*volume)->HoldsAttributes());
  Result<ObjectStat> object = (*volume)->Lookup(c.path);
  ASSERT_TRUE(object.ok());

  Result<std::vector<uint8_t>> got = (*volume)->ReadAttribute(*object, c.attribute);
  if (c.value == Outcome::kListed) {
    ASSERT_TRUE(got.ok()) << ErrorText(got.error());
    EXPECT_EQ(*got, *value);
  } else {
    ASSERT_FALSE(got.ok()) << "damage read as an attribute of " << got->size() << " bytes";
    EXPECT_TRUE(Is(got.error(), c.value)) << ErrorText(got.error());
  }
  Result<std::vector<std::string>> names = (*volume)->AttributeNames(*object);
  if (c.names == Outcome::kCorrupt) {
    ASSERT_FALSE(names.ok());
    EXPECT_EQ(names.error(), Error::Corrupt);
  } else {
    ASSERT_TRUE(names.ok()) << ErrorText(names.error());
    EXPECT_EQ(*names, c.names == Outcome::kEmpty ? std::vector<std::string>{} : *listed);
  }
  // The file itself is untouched by damage to its attributes.
  if (object->IsRegular()) {
    EXPECT_EQ(ShaOfFile(**volume, *object), im.ShaOf(c.path));
  }
}

// GoogleTest needs these names to be unique and made of letters, digits and underscores, which
// binds the name of any case added to the table.
INSTANTIATE_TEST_SUITE_P(Cases, AttributeDamage, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

// Every object's attributes, names and values, by path: the sound image
// against the same image with another hash code word in its super block.
// Attributes are found by the hash the names show, as paths are, so the
// word changes none of them.
std::map<std::string, std::vector<std::pair<std::string, std::vector<uint8_t>>>> AllAttributes(const Volume& volume,
                                                                                             const FixtureImage& im) {
  std::map<std::string, std::vector<std::pair<std::string, std::vector<uint8_t>>>> all;
  for (const ManifestEntry& m : im.manifest) {
    if (m.Name() == "." || m.Name() == "..") continue;
    Result<ObjectStat> object = volume.Lookup(m.path);
    if (!object) throw std::runtime_error(m.path + " does not resolve");
    Result<std::vector<std::string>> names = volume.AttributeNames(*object);
    if (!names) throw std::runtime_error(m.path + ": attributes " + ErrorText(names.error()));
    for (const std::string& name : *names) {
      Result<std::vector<uint8_t>> value = volume.ReadAttribute(*object, name);
      all[m.path].emplace_back(name, value ? *value : std::vector<uint8_t>{0xEE});
    }
  }
  return all;
}

TEST(AttributeHash, EveryAttributeReadsUnderEveryWrongHashCode) {
  const FixtureImage& im = Fixture("xattr-3.6");
  Result<std::unique_ptr<Volume>> sound = Volume::Open(im.source, VolumeOptions::FromEnvironment());
  ASSERT_TRUE(sound.ok());
  ASSERT_EQ((*sound)->Super().hash, HashCode::R5);
  const auto want = AllAttributes(**sound, im);
  size_t values = 0;
  for (const auto& [path, attributes] : want) values += attributes.size();
  ASSERT_GT(values, 10u) << "the fixture holds attributes and ACLs";
  // Tea, rupasov, none, and a word no hash has.
  for (uint32_t code : {1u, 2u, 0u, 7u}) {
    SCOPED_TRACE("hash code " + std::to_string(code));
    Patch patch;
    patch.Put32(im.Super(64), code);
    Result<std::unique_ptr<Volume>> volume = Volume::Open(MakePatchedSource(im.source, patch), VolumeOptions::FromEnvironment());
    ASSERT_TRUE(volume.ok());
    EXPECT_EQ((*volume)->Hashes().recordedCode, code);
    EXPECT_EQ((*volume)->Hashes().used, HashCode::R5);
    EXPECT_EQ(AllAttributes(**volume, im), want);
  }
}

}  // namespace
}  // namespace pelidor::test
