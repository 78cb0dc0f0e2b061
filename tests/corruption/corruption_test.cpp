// Damaged images: each case breaks one field of a fixture image (its name
// says which), then runs the demo's steps and the whole verification pass.
// Nothing may crash, leak (ASan preset) or run without bound (the entry
// budget), and a file the damage does not reach keeps its sha256.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <map>

#include "abi/filesystem_impl.h"
#include "damaged_image.h"
#include "fs/volume.h"
#include "run_steps.h"

namespace pelidor::test {
namespace {

using fuzz::kDirect;
using fuzz::kDirectory;
using fuzz::kIndirect;
using fuzz::kStat;

// What a case demands of the open by itself. kEither demands nothing here and leaves the verdict
// to Reports(): root_block_zeroed must be refused there ("R"), while journal_replayed_root_zeroed
// must open ("J").
enum class Opens { kNo, kYes, kEither };

using Damage = std::function<void(const FixtureImage&, Patch&)>;

// One damaged image and what must hold after it. The damage is a closure that runs inside the
// test, so building the list of cases touches no fixture.
struct Case {
  // The defaults describe the common case: the volume opens, no file is watched and neither flag
  // is set. The two flags are positional, so a lone trailing true sets extractFails, and
  // noMismatch needs "false, true".
  Case(std::string n, std::string f, Damage d, Opens o = Opens::kYes, std::string s = "", bool ef = false, bool nm = false)
      : name(std::move(n)), fixture(std::move(f)), damage(std::move(d)), opens(o), sound(std::move(s)), extractFails(ef), noMismatch(nm) {}
  // Also the key into Reports() and the test's name in GoogleTest, so it must be unique and hold
  // nothing but letters, digits and underscores.
  std::string name;  // the field it breaks
  std::string fixture;
  Damage damage;
  Opens opens;
  // When this is stdio.h the test also demands that the demo's copy of it succeeds with the right
  // sha256, so such a case cannot set extractFails as well.
  std::string sound;  // a file the damage does not reach ("" when none is left)
  bool extractFails;  // FileExtract of stdio.h must report the damage
  // The test checks this more strictly than by size: the run may print no error line of any kind.
  // Cases that set it therefore stand as "-" in Reports().
  bool noMismatch;    // every file still reads to the size it lists
};

// The two files act as each other's control: damage around /etc/fstab is checked by reading
// stdio.h, and damage to stdio.h's own items by reading fstab.
constexpr char kStdio[] = "/usr/include/stdio.h";
constexpr char kFstab[] = "/etc/fstab";

// Super block fields, block head, item head and entry head offsets.
enum : size_t {
  // Counted from the start of the super block and turned into an image position by im.Super(). The
  // block size and the tree height are 16 bits wide and must be written with Put16; a Put32 there
  // would also overwrite the field that follows.
  kBlockCount = 0, kRootBlock = 8, kJournalFirst = 12, kJournalDevice = 16, kJournalSize = 20,
  kBlockSize = 44, kMagic = 52, kHashCode = 64, kTreeHeight = 68, kLabel = 100,
};
// Counted from the start of a tree block, internal node or leaf alike.
enum : size_t { kLevel = 0, kNrItems = 2 };
// Counted from the start of a 24-byte item head. Its first 16 bytes are the key, which is why the
// cases that swap or copy keys move exactly 16 bytes from headAt.
enum : size_t { kItemCount = 16, kItemLength = 18, kItemLocation = 20, kItemVersion = 22 };
// Counted from the start of a 16-byte entry head. The first three fields are 32 bits wide, the
// location and the state 16.
enum : size_t { kEntryOffset = 0, kEntryDirId = 4, kEntryObjectId = 8, kEntryLocation = 12, kEntryState = 14 };

// Guards the layout a case relies on. The exception leaves the damage closure and fails the test,
// so a rebuilt fixture with another layout cannot pass while the patch hits something unrelated.
void Require(bool condition, const std::string& what) {
  if (!condition) throw std::runtime_error("fixture no longer fits the case: " + what);
}

// Points entry `name` of `dir` at object `target`.
void Retarget(const FixtureImage& im, Patch& p, const std::string& dir, const std::string& name, std::pair<uint32_t, uint32_t> target) {
  // The entry's offset, name location and state stay as they were, so the name is still listed in
  // its old place and nothing but the object behind it changes.
  const fuzz::MapEntry entry = im.Entry(dir, name);
  p.Put32(entry.headAt + kEntryDirId, target.first);
  p.Put32(entry.headAt + kEntryObjectId, target.second);
}

// The sample's leaf of /etc/fstab's stat data holds nothing of stdio.h.
uint32_t FstabLeaf(const FixtureImage& im) {
  // Both of stdio.h's items are compared because its stat data and its indirect item may lie in
  // different leaves, and losing either would spoil the file that serves as control.
  const uint32_t leaf = im.LeafOf(kFstab);
  Require(leaf != im.LeafOf(kStdio) && im.Item(kStdio, kIndirect).leaf != leaf, "fstab and stdio.h in separate leaves");
  return leaf;
}

// Tells whether the block lies strictly below the ancestor. The climb ends at a node whose parent
// is 0, so the root is under nothing, and a block does not count as being under itself.
bool Under(const FixtureImage& im, uint32_t block, uint32_t ancestor) {
  for (const fuzz::MapNode* node = &im.Node(block); node->parent != 0; node = &im.Node(node->parent))
    if (node->parent == ancestor) return true;
  return false;
}

// collide-r5: the second subtree of the root, away from /etc/fstab.
uint32_t FarSubtree(const FixtureImage& im) {
  // Level 3 matters: the root's children are then internal nodes of level 2 with leaves below
  // them, so the block returned has keys and child pointers of its own for the cases to break.
  const fuzz::MapNode& root = im.Root();
  Require(root.level == 3 && root.children.size() == 2, "collide-r5 root of level 3 with two children");
  // Opening /etc/fstab by path needs the items of each directory on the way as well as its own. If
  // one of them lay in the second subtree, the damage would reach the file meant to stay readable.
  for (const char* path : {"/", "/etc", kFstab})
    for (const fuzz::MapItem& item : im.map.ItemsOf(im.Key(path).first, im.Key(path).second))
      Require(Under(im, item.leaf, root.children[0]), std::string(path) + " under the first subtree");
  // A block number, not an index. It has the signature farChild() expects of a target, so the
  // function itself is passed for a pointer that names its own node.
  return root.children[1];
}

// Levels are padded to two digits, so every component has seven characters: DeepPath(2) is
// "/deep/level01/level02", and level 10 gives "/level10". Level 0 is "/deep" itself.
std::string DeepPath(int level) {
  std::string path = "/deep";
  for (int i = 1; i <= level; ++i) path += (i < 10 ? "/level0" : "/level") + std::to_string(i);
  return path;
}

// Builds the list of parameters for the Corruption suite. The closures capture by value since they
// run long after this function has returned, and whatever depends on the image is looked up when
// they run.
std::vector<Case> Cases() {
  std::vector<Case> cases;
  auto add = [&](Case c) { cases.push_back(std::move(c)); };
  // Makes a damage that overwrites one super block field with a constant. Pass wide as false for
  // the 16-bit fields. Values taken from the image, such as its block count, need a closure of
  // their own.
  const auto sb = [](size_t field, uint32_t value, bool wide = true) {
    return [=](const FixtureImage& im, Patch& p) {
      if (wide) {
        p.Put32(im.Super(field), value);
      } else {
        p.Put16(im.Super(field), static_cast<uint16_t>(value));
      }
    };
  };

  // Super block: refused unless what is wrong does not matter to reading.
  add({"superblock_block_size_1000", "sample", sb(kBlockSize, 1000, false), Opens::kNo});
  // A power of two, unlike 1000, so a check of the shape alone would let it through.
  add({"superblock_block_size_16384", "sample", sb(kBlockSize, 16384, false), Opens::kNo});
  add({"superblock_block_size_0", "sample", sb(kBlockSize, 0, false), Opens::kNo});
  add({"superblock_block_count_0", "sample", sb(kBlockCount, 0), Opens::kNo});
  // Blocks are numbered from 0, so a count equal to the root's number puts the root exactly one
  // past the last block. An off-by-one in the range check shows here.
  add({"superblock_block_count_at_root",
       "sample", [](const FixtureImage& im, Patch& p) { p.Put32(im.Super(kBlockCount), im.map.rootBlock); }, Opens::kNo});
  // The count claims far more blocks than the image holds, but the blocks the tree uses are all
  // still there, so the volume must open and read without an error line.
  add({"superblock_block_count_past_image", "sample", sb(kBlockCount, 0xFFFFFFFF), Opens::kYes, kStdio});
  // The same boundary from the other side: the count is sound and the root is the first number
  // outside it.
  add({"superblock_root_block_past_end",
       "sample", [](const FixtureImage& im, Patch& p) { p.Put32(im.Super(kRootBlock), im.map.blockCount); }, Opens::kNo});
  // Block 16 is inside the volume, so a range check accepts it; the refusal has to come from what
  // the block is or holds.
  add({"superblock_root_block_is_super_block", "sample", sb(kRootBlock, 16), Opens::kNo});
  add({"superblock_root_block_0", "sample", sb(kRootBlock, 0), Opens::kNo});
  // The block is a sound node, just not a root: its level does not fit the tree height the super
  // block gives. Reports() settles kEither as a refusal.
  add({"superblock_root_block_is_a_leaf",
       "sample", [](const FixtureImage& im, Patch& p) { p.Put32(im.Super(kRootBlock), im.Root().children[0]); }, Opens::kEither});
  add({"superblock_tree_height_0", "sample", sb(kTreeHeight, 0, false), Opens::kNo});
  add({"superblock_tree_height_1", "sample", sb(kTreeHeight, 1, false), Opens::kNo});
  add({"superblock_tree_height_9", "sample", sb(kTreeHeight, 9, false), Opens::kNo});
  // The sample's sound height is one less, 3. The root's own level then disagrees with the super
  // block, and Reports() wants that refused.
  add({"superblock_tree_height_one_too_many", "sample", sb(kTreeHeight, 4, false), Opens::kEither});
  // The hash is detected from the names: a code no hash has, none, or a
  // wrong one all read the tree as it is.
  add({"superblock_hash_code_7", "sample", sb(kHashCode, 7), Opens::kYes, kStdio, false, true});
  add({"superblock_hash_code_0_unknown", "sample", sb(kHashCode, 0), Opens::kYes, kStdio, false, true});
  add({"superblock_hash_code_wrong", "sample", sb(kHashCode, 1), Opens::kYes, kStdio, false, true});
  add({"superblock_magic", "sample", [](const FixtureImage& im, Patch& p) { p.Fill(im.Super(kMagic), 10, 'X'); }, Opens::kNo});
  // Fills all 16 bytes of the label, so code that reads it as a C string would run on into
  // whatever follows.
  add({"superblock_label_without_nul",
       "sample", [](const FixtureImage& im, Patch& p) { p.Fill(im.Super(kLabel), 16, 'L'); }, Opens::kYes, kStdio, false, true});
  // Sums with this value wrap in 32 bits: 0xFFFFFFF0 plus 16 is 0, which would look like a valid
  // block. Files must read without an error line, and the replay report is not compared since
  // Reports() has no "J" here.
  add({"superblock_journal_first_block_past_end", "sample", sb(kJournalFirst, 0xFFFFFFF0), Opens::kYes, kStdio, false, true});
  // The largest 32-bit size, so any first block above 0 plus this size wraps as well.
  add({"superblock_journal_size_huge", "sample", sb(kJournalSize, 0xFFFFFFFF), Opens::kYes, kStdio, false, true});
  add({"superblock_journal_device_external", "sample", sb(kJournalDevice, 0x0803), Opens::kYes, kStdio, false, true});

  // Internal nodes.
  add({"root_block_zeroed", "sample", [](const FixtureImage& im, Patch& p) { p.Fill(im.Block(im.map.rootBlock), im.map.blockSize, 0); },
       Opens::kEither});
  // Level 2 is left out because it is the sound one: the sample's root has leaves, of level 1, as
  // its children. 1 makes the root pass for a leaf, 0 and 9 are extremes and 3 is off by one.
  for (uint16_t level : {0, 1, 3, 9}) {
    add({"root_level_" + std::to_string(level), "sample",
         [level](const FixtureImage& im, Patch& p) { p.Put16(im.Block(im.map.rootBlock) + kLevel, level); }, Opens::kEither});
  }
  // 65535 keys of 16 bytes would take about 1 MiB, so the count has to be checked against the
  // block before any key or child pointer is located by it.
  add({"internal_nr_items_past_block", "sample",
       [](const FixtureImage& im, Patch& p) { p.Put16(im.Block(im.map.rootBlock) + kNrItems, 0xFFFF); }, Opens::kEither});
  add({"internal_nr_items_0", "sample",
       [](const FixtureImage& im, Patch& p) { p.Put16(im.Block(im.map.rootBlock) + kNrItems, 0); }, Opens::kEither});
  // Makes a damage that redirects the root's pointer to fstab's leaf. The target 0xFFFFFFFE is a
  // marker for "this image's block count", which is not known while the cases are built; other
  // targets are written as they are. For that reason the case past the end uses 0xFFFFFFF0.
  const auto fstabChild = [](uint32_t target) {
    return [=](const FixtureImage& im, Patch& p) {
      const fuzz::MapNode& root = im.Root();
      // The position among the root's children is also the number of the pointer to patch, so the
      // leaf is looked up instead of relying on a fixed slot.
      const auto at = std::find(root.children.begin(), root.children.end(), FstabLeaf(im));
      Require(at != root.children.end(), "fstab's leaf is a child of the root");
      const uint32_t value = target == 0xFFFFFFFE ? im.map.blockCount : target;
      p.Put32(im.ChildPointer(im.map.rootBlock, at - root.children.begin()), value);
    };
  };
  // The child pointer cases expect "UM": names that lived in the lost leaf stay listed but cannot
  // be read, and sizes no longer match, while stdio.h in another leaf is untouched.
  add({"child_pointer_past_end", "sample", fstabChild(0xFFFFFFF0), Opens::kYes, kStdio});
  add({"child_pointer_at_block_count", "sample", fstabChild(0xFFFFFFFE), Opens::kYes, kStdio});
  add({"child_pointer_to_super_block", "sample", fstabChild(16), Opens::kYes, kStdio});
  add({"child_pointer_to_block_0", "sample", fstabChild(0), Opens::kYes, kStdio});
  // The journal holds older copies of tree nodes, sound in themselves: none
  // is ever taken for the node the pointer should name.
  add({"child_pointer_to_bitmap", "sample", fstabChild(17), Opens::kYes, kStdio});
  add({"child_pointer_to_journal_block", "sample", fstabChild(20), Opens::kYes, kStdio});
  // Makes a damage that redirects pointer 0 of the second subtree's top node. The target is a
  // function because the block it names is found in the image when the damage runs.
  const auto farChild = [](std::function<uint32_t(const FixtureImage&)> target) {
    return [=](const FixtureImage& im, Patch& p) { p.Put32(im.ChildPointer(FarSubtree(im), 0), target(im)); };
  };
  // This closes a loop from the level 2 node back to the level 3 root. A descent that does not
  // insist on the level falling by one at each step would go round without end.
  add({"child_pointer_to_ancestor", "collide-r5", farChild([](const FixtureImage& im) { return im.map.rootBlock; }), Opens::kYes, kFstab});
  add({"child_pointer_to_itself", "collide-r5", farChild(FarSubtree), Opens::kYes, kFstab});
  // The block named is a sound internal node of level 2, where a leaf of level 1 belongs.
  add({"child_pointer_to_sibling_node", "collide-r5", farChild([](const FixtureImage& im) { return im.Root().children[0]; }),
       Opens::kYes, kFstab});
  // A leaf of the first subtree, reached again below keys it does not hold.
  add({"child_pointer_to_leaf_of_other_subtree", "collide-r5",
       farChild([](const FixtureImage& im) { return im.Node(im.Root().children[0]).children[0]; }), Opens::kYes, kFstab});
  add({"internal_keys_out_of_order", "collide-r5",
       [](const FixtureImage& im, Patch& p) {
         const uint32_t node = FarSubtree(im);
         // Reads come from the sound image and writes go to the patch, so the next line still gets
         // the original key 0 and the two lines make a true swap without a temporary.
         p.Bytes(im.InternalKey(node, 0), im.map.Read(im.InternalKey(node, 1), 16));
         p.Bytes(im.InternalKey(node, 1), im.map.Read(im.InternalKey(node, 0), 16));
       },
       Opens::kYes, kFstab});
  add({"internal_keys_equal", "collide-r5",
       [](const FixtureImage& im, Patch& p) {
         const uint32_t node = FarSubtree(im);
         // Key 1 becomes a copy of key 0, so the child between them has an empty key range.
         p.Bytes(im.InternalKey(node, 1), im.map.Read(im.InternalKey(node, 0), 16));
       },
       Opens::kYes, kFstab});
  // Level 1 marks a leaf, so the keys and pointers of this node would be taken for item heads if
  // the level were trusted without comparing it with the parent's.
  add({"internal_node_level_1", "collide-r5", [](const FixtureImage& im, Patch& p) { p.Put16(im.Block(FarSubtree(im)) + kLevel, 1); },
       Opens::kYes, kFstab});
  // The reverse confusion: a leaf that claims to be an internal node, at the same level as the
  // root above it.
  add({"leaf_level_2", "sample", [](const FixtureImage& im, Patch& p) { p.Put16(im.Block(FstabLeaf(im)) + kLevel, 2); }, Opens::kYes, kStdio});
  add({"leaf_level_0", "sample", [](const FixtureImage& im, Patch& p) { p.Put16(im.Block(FstabLeaf(im)) + kLevel, 0); }, Opens::kYes, kStdio});
  add({"leaf_zeroed", "sample", [](const FixtureImage& im, Patch& p) { p.Fill(im.Block(FstabLeaf(im)), im.map.blockSize, 0); },
       Opens::kYes, kStdio});

  // Leaves and item heads.
  add({"leaf_nr_items_past_block", "sample", [](const FixtureImage& im, Patch& p) { p.Put16(im.Block(FstabLeaf(im)) + kNrItems, 0xFFFF); },
       Opens::kYes, kStdio});
  // An empty leaf is well formed in its head but loses the items it held, which must show up as
  // unreadable names and not as silently missing data.
  add({"leaf_nr_items_0", "sample", [](const FixtureImage& im, Patch& p) { p.Put16(im.Block(FstabLeaf(im)) + kNrItems, 0); },
       Opens::kYes, kStdio});
  add({"leaf_first_key_below_parent_key", "sample",
       [](const FixtureImage& im, Patch& p) {
         // The leaf's first item now bears the key of stdio.h's stat data, which also exists in
         // its proper leaf. Looking up stdio.h must still arrive at the real item, since it is the
         // watched file.
         p.Bytes(im.ItemAt(FstabLeaf(im), 0).headAt, im.map.Read(im.Item(kStdio, kStat).headAt, 16));
       },
       Opens::kYes, kStdio});
  // Makes a damage to one 16-bit field in the head of fstab's stat data item. The key stays
  // intact, so the item is still found and the bad field is what gets tested.
  const auto fstabLeafItem = [](size_t field, uint16_t value) {
    return [=](const FixtureImage& im, Patch& p) { p.Put16(im.Item(kFstab, kStat).headAt + field, value); };
  };
  // Locations count from the start of the block, where the heads are; the item bodies lie behind
  // them.
  add({"item_location_inside_item_heads", "sample", fstabLeafItem(kItemLocation, 24), Opens::kYes, kStdio});
  // The start is still inside a 4096-byte block but leaves six bytes, fewer than a stat data
  // needs. Checking the location without adding the length would miss it.
  add({"item_location_past_block", "sample", fstabLeafItem(kItemLocation, 4090), Opens::kYes, kStdio});
  add({"item_length_0", "sample", fstabLeafItem(kItemLength, 0), Opens::kYes, kStdio});
  add({"item_length_past_block", "sample", fstabLeafItem(kItemLength, 0xFFFF), Opens::kYes, kStdio});
  // The version field costs nothing when wrong: Reports() expects "-", so the item must still be
  // read as before.
  add({"item_version_7", "sample", fstabLeafItem(kItemVersion, 7), Opens::kYes, kStdio});
  add({"leaf_keys_out_of_order", "sample",
       [](const FixtureImage& im, Patch& p) {
         const fuzz::MapItem a = im.Item(kFstab, kStat), b = im.Item("/etc/passwd", kStat);
         // The two keys have to be in one leaf for the swap to break the order within it. Across
         // leaves it would be a clash with the parent's keys, which another case covers.
         Require(a.leaf == b.leaf, "fstab and passwd share a leaf");
         p.Bytes(a.headAt, im.map.Read(b.headAt, 16));
         p.Bytes(b.headAt, im.map.Read(a.headAt, 16));
       },
       Opens::kYes, kStdio});
  // fstab's stat data takes the key of group's, so the leaf holds that key twice and fstab's own
  // key is gone.
  add({"leaf_keys_repeated", "sample",
       [](const FixtureImage& im, Patch& p) { p.Bytes(im.Item(kFstab, kStat).headAt, im.map.Read(im.Item("/etc/group", kStat).headAt, 16)); },
       Opens::kYes, kStdio});
  // Directory items carry the older key form, with the type as a 32-bit value at byte 12. With the
  // type unknown, the directory's entries are lost and its listing must be reported as incomplete.
  add({"item_type_unknown_v1", "sample",
       [](const FixtureImage& im, Patch& p) { p.Put32(im.Item("/home/user", kDirectory).headAt + 12, 1234); }, Opens::kYes, kStdio});
  // In the newer key form the type is the top four bits of the 64-bit value at byte 8. That value
  // is little-endian, so they sit in byte 15, and 0x70 there stands for type 7.
  add({"item_type_unknown_v2", "sample",
       [](const FixtureImage& im, Patch& p) { p.Bytes(im.Item("/etc/passwd", kDirect).headAt + 15, {0x70}); }, Opens::kYes, kStdio});

  // Stat data.
  const auto reportSize = [](uint64_t size) {
    // The size is a 64-bit field at byte 8 of this stat data; the older form patched in the mbr-p5
    // case has 32 bits at the same place.
    return [=](const FixtureImage& im, Patch& p) { p.Put64(im.Item("/home/user/report.txt", kStat).bodyAt + 8, size); };
  };
  // The first size that turns negative when held in a signed 64-bit value. The next case, all bits
  // set, would read as -1.
  add({"stat_size_2_pow_63", "sample", reportSize(uint64_t{1} << 63), Opens::kYes, kStdio});
  add({"stat_size_2_pow_64_minus_1", "sample", reportSize(~uint64_t{0}), Opens::kYes, kStdio});
  // Bytes past the items read as zeros up to the size.
  add({"stat_size_beyond_items", "sample", reportSize(100000), Opens::kYes, kStdio, false, true});
  add({"stat_item_length_40", "sample",
       [](const FixtureImage& im, Patch& p) { p.Put16(im.Item("/home/user/report.txt", kStat).headAt + kItemLength, 40); }, Opens::kYes,
       kStdio});
  add({"stat_v1_size_2_pow_32_minus_1", "mbr-p5",
       [](const FixtureImage& im, Patch& p) { p.Put32(im.Item("/data/table.csv", kStat).bodyAt + 8, 0xFFFFFFFF); }, Opens::kYes, kFstab});
  // Bytes of 0xFF over a stat data, and over the head of the root's
  // directory item: the name stays listed, unreadable; the root's listing
  // is incomplete.
  add({"stat_data_overwritten", "sample",
       [](const FixtureImage& im, Patch& p) { p.Fill(im.Item(kFstab, kStat).bodyAt, 12, 0xFF); }, Opens::kYes, kStdio});
  // Wipes the whole 24-byte head, key included, so the root's entries can no longer be found by
  // key. Reports() settles kEither as a refused open.
  add({"root_directory_item_head_overwritten", "sample",
       [](const FixtureImage& im, Patch& p) { p.Fill(im.Item("/", kDirectory).headAt, 24, 0xFF); }, Opens::kEither});
  // 0x41ED is octal 040755, a directory's mode. The file has no directory items behind it, so it
  // must show as an incomplete listing, not as an empty directory.
  add({"stat_mode_directory_on_file", "sample",
       [](const FixtureImage& im, Patch& p) { p.Put16(im.Item("/home/user/todo.md", kStat).bodyAt, 0x41ED); }, Opens::kYes, kStdio});
  // 0x81A4 is octal 0100644, a regular file's mode. The object has directory items and no file
  // content, which comes out as a size mismatch.
  add({"stat_mode_regular_on_directory", "sample",
       [](const FixtureImage& im, Patch& p) { p.Put16(im.Item("/home/user", kStat).bodyAt, 0x81A4); }, Opens::kYes, kStdio});

  // Indirect and direct items.
  const auto stdioPointer = [](std::function<uint32_t(const FixtureImage&)> value) {
    // Pointers are 32 bits each, so byte 4 is the second one. The first block of the file still
    // reads and the failure comes in the middle of the data, after a copy has begun.
    return [=](const FixtureImage& im, Patch& p) { p.Put32(im.Item(kStdio, kIndirect).bodyAt + 4, value(im)); };
  };
  // The trailing true sets extractFails: the demo must not report the copy as made when a block in
  // the middle could not be read.
  add({"indirect_pointer_past_end", "sample", stdioPointer([](const FixtureImage&) { return 0xFFFFFF00u; }), Opens::kYes, kFstab, true});
  add({"indirect_pointer_at_block_count", "sample", stdioPointer([](const FixtureImage& im) { return im.map.blockCount; }), Opens::kYes,
       kFstab, true});
  // The number is inside the volume, so a range check alone accepts it. The block belongs to the
  // file system itself and may not be handed out as file data.
  add({"indirect_pointer_into_super_block", "sample", stdioPointer([](const FixtureImage&) { return 16u; }), Opens::kYes, kFstab, true});
  add({"indirect_length_not_multiple_of_4", "sample",
       [](const FixtureImage& im, Patch& p) {
         const fuzz::MapItem item = im.Item(kStdio, kIndirect);
         // Cuts the last pointer in half: a body of 4n bytes becomes 4n - 2, which holds n - 1
         // whole pointers and two stray bytes.
         p.Put16(item.headAt + kItemLength, static_cast<uint16_t>(item.length - 2));
       },
       Opens::kYes, kFstab});
  // The top four bits keep type 1, indirect, and the 60 bits below hold the offset, here 0.
  // Writing a plain 0 would have changed the type too.
  add({"indirect_offset_0", "sample", [](const FixtureImage& im, Patch& p) { p.Put64(im.Item(kStdio, kIndirect).headAt + 8, uint64_t{1} << 60); },
       Opens::kYes, kFstab});
  // 2 << 60 less one is 0x1FFFFFFFFFFFFFFF: type 1 with all 60 offset bits set, the largest offset
  // a key can hold.
  add({"indirect_offset_2_pow_60_minus_1", "sample",
       [](const FixtureImage& im, Patch& p) { p.Put64(im.Item(kStdio, kIndirect).headAt + 8, (uint64_t{2} << 60) - 1); }, Opens::kYes, kFstab});
  // The same idea for a direct item, whose type is 2.
  add({"direct_offset_0", "sample", [](const FixtureImage& im, Patch& p) { p.Put64(im.Item(kFstab, kDirect).headAt + 8, uint64_t{2} << 60); },
       Opens::kYes, kStdio});
  add({"direct_items_overlap", "sample",
       [](const FixtureImage& im, Patch& p) {
         // Moves a later direct item of the file back to offset 500, type 2 kept, so that it
         // claims bytes the item before it already covers.
         p.Put64(im.Item("/home/user/notes.txt", kDirect, 1).headAt + 8, (uint64_t{2} << 60) | 500);
       },
       Opens::kYes, kStdio});

  // Directory items and entries.
  const auto homeItem = [](size_t field, uint16_t value) {
    // Patches the head of the directory item, not an entry in it, so one wrong field affects all
    // the names the item holds.
    return [=](const FixtureImage& im, Patch& p) { p.Put16(im.Item("/home/user", kDirectory).headAt + field, value); };
  };
  // 200 entry heads of 16 bytes take 3200 bytes before the first name, more than this item has.
  add({"dir_entry_count_past_item", "sample", homeItem(kItemCount, 200), Opens::kYes, kStdio});
  add({"dir_entry_count_0", "sample", homeItem(kItemCount, 0), Opens::kYes, kStdio});
  const auto homeEntry = [](const std::string& name, size_t field, uint16_t value) {
    // The capture by value copies the name, which matters because the caller's string is a
    // temporary that is gone when the damage runs.
    return [=](const FixtureImage& im, Patch& p) { p.Put16(im.Entry("/home/user", name).headAt + field, value); };
  };
  add({"dir_entry_location_past_item", "sample", homeEntry("report.txt", kEntryLocation, 0xFFFF), Opens::kYes, kStdio});
  // 8 lies within the first 16-byte entry head, so the name would be read out of the heads.
  add({"dir_entry_location_inside_heads", "sample", homeEntry("report.txt", kEntryLocation, 8), Opens::kYes, kStdio});
  add({"dir_entry_location_0", "sample", homeEntry("report.txt", kEntryLocation, 0), Opens::kYes, kStdio});
  // A name span of length 0: the entry's name starts where the one before it starts.
  add({"dir_name_span_0", "sample",
       [](const FixtureImage& im, Patch& p) {
         fuzz::MapItem item;
         const fuzz::MapEntry todo = im.Entry("/home/user", "todo.md", &item);
         const std::vector<fuzz::MapEntry> entries = im.map.Entries(item);
         // Entries are matched by the position of their head, which is unique even if names or
         // offsets were to repeat.
         const auto at = std::find_if(entries.begin(), entries.end(), [&](auto& e) { return e.headAt == todo.headAt; });
         // The first entry has no predecessor whose location could be copied, and std::prev on
         // begin() would be undefined.
         Require(at != entries.begin() && at != entries.end(), "todo.md follows another entry");
         // Names are packed backwards from the end of the item, so a name runs from its own
         // location to that of the entry before it. Making the two equal leaves a length of 0.
         p.Put16(todo.headAt + kEntryLocation, std::prev(at)->location);
       },
       Opens::kYes, kStdio});
  add({"dir_entry_locations_increase", "sample",
       [](const FixtureImage& im, Patch& p) {
         const fuzz::MapEntry a = im.Entry("/home/user", "report.txt"), b = im.Entry("/home/user", "notes.txt");
         // Both entries were read from the sound image beforehand, so the exchange needs no
         // temporary. The later entry now starts after the earlier one and its length would come
         // out negative.
         p.Put16(a.headAt + kEntryLocation, b.location);
         p.Put16(b.headAt + kEntryLocation, a.location);
       },
       Opens::kYes, kStdio});
  add({"dir_entry_offsets_equal", "sample",
       [](const FixtureImage& im, Patch& p) {
         const uint32_t offset = im.Entry("/etc", "fstab").offset;
         // All three take fstab's offset, so four entries of /etc share one value and the offset
         // alone no longer tells them apart.
         for (const char* name : {"group", "hostname", "passwd"}) p.Put32(im.Entry("/etc", name).headAt + kEntryOffset, offset);
       },
       Opens::kYes, kStdio});
  add({"dir_entry_offsets_decrease", "sample",
       [](const FixtureImage& im, Patch& p) {
         const fuzz::MapEntry a = im.Entry("/etc", "fstab"), b = im.Entry("/etc", "passwd");
         // Swaps the offsets while the names stay put. The entries are no longer in rising order,
         // and a lookup by offset can miss a name that the listing shows, hence the "O" in
         // Reports().
         p.Put32(a.headAt + kEntryOffset, b.offset);
         p.Put32(b.headAt + kEntryOffset, a.offset);
       },
       Opens::kYes, kStdio});
  add({"dir_entry_hidden", "sample", homeEntry("report.txt", kEntryState, 0), Opens::kYes, kStdio});
  add({"dir_name_without_terminator", "sample",
       [](const FixtureImage& im, Patch& p) {
         fuzz::MapItem item;
         const fuzz::MapEntry entry = im.Entry("/etc", "fstab", &item);
         // The 5 steps over the letters of "fstab" and the 3 fills the rest of its eight bytes, so
         // no NUL ends the name inside its span.
         p.Fill(item.bodyAt + entry.location + 5, 3, 'Z');  // the NUL padding after "fstab"
       },
       Opens::kYes, kStdio});
  // A name span longer than DirEntry.name holds (cut to 259 bytes and the
  // NUL): the item's only entry, its name spanning the whole body.
  add({"dir_name_longer_than_entry_name", "collide-r5",
       [](const FixtureImage& im, Patch& p) {
         const auto [dirId, objectId] = im.Key("/c");
         std::vector<fuzz::MapItem> items = im.map.ItemsOf(dirId, objectId, kDirectory);
         // With further items in /c, shrinking this one leaves other names of the directory in
         // place.
         Require(items.size() > 1, "/c has several directory items");
         const fuzz::MapItem item = *std::max_element(items.begin(), items.end(), [](auto& a, auto& b) { return a.length < b.length; });
         // More than 600 bytes, less the 16 of the single head, leaves at least 585 for the name,
         // well over the 259 that fit.
         Require(item.length > 600, "a large item in /c");
         const fuzz::MapEntry first = im.map.Entries(item).at(0);
         // The three writes belong together: one entry, its name starting right behind its 16-byte
         // head, and no NUL anywhere in the body, so the name's end is the item's end.
         p.Put16(item.headAt + kItemCount, 1);
         p.Put16(first.headAt + kEntryLocation, 16);
         p.Fill(item.bodyAt + 16, item.length - 16, 'n');
       },
       Opens::kYes, kFstab});
  // The target is a key that no object of the image has. The name is still listed, so it must come
  // out as unreadable and not vanish.
  add({"dir_entry_names_object_without_stat_data", "sample",
       [](const FixtureImage& im, Patch& p) { Retarget(im, p, "/home/user", "todo.md", {15, 0x7FFFFFF0}); }, Opens::kYes, kStdio});
  // A loop of one step. The walk must notice that it is already inside this directory; otherwise
  // each round would list the same names under a longer path until the budget ends it.
  add({"dir_contains_itself", "sample",
       [](const FixtureImage& im, Patch& p) { Retarget(im, p, "/home/user", "todo.md", im.Key("/home/user")); }, Opens::kYes, kStdio});
  // A longer loop: the key is that of the root directory, two levels up, so comparing with the
  // direct parent is not enough.
  add({"dir_entry_names_ancestor", "sample",
       [](const FixtureImage& im, Patch& p) { Retarget(im, p, "/home/user", "notes.txt", {1, 2}); }, Opens::kYes, kStdio});
  // /usr becomes reachable by two paths without being an ancestor. stdio.h lies below it and must
  // still read under its own path.
  add({"dir_entry_names_other_directory", "sample",
       [](const FixtureImage& im, Patch& p) { Retarget(im, p, "/home/user", "report.txt", im.Key("/usr")); }, Opens::kYes, kStdio});
  add({"dir_dotdot_names_itself", "sample",
       [](const FixtureImage& im, Patch& p) { Retarget(im, p, "/home/user", "..", im.Key("/home/user")); }, Opens::kYes, kStdio});
  // Reports() expects "-" here, so the run must read everything without relying on where "."
  // points.
  add({"dir_dot_names_parent", "sample",
       [](const FixtureImage& im, Patch& p) { Retarget(im, p, "/home/user", ".", im.Key("/home")); }, Opens::kYes, kStdio});
  // /var now names /usr too: the walk takes /usr's tree once, under the first name.
  add({"dir_listed_twice_in_parent", "sample", [](const FixtureImage& im, Patch& p) { Retarget(im, p, "/", "var", im.Key("/usr")); },
       Opens::kYes, kFstab});
  // Every level of /deep lists its child twice ("." renamed to the child's
  // name and pointed at it): a walk that follows both doubles at each
  // level, 2^40 directories.
  add({"dir_listed_twice_at_every_level", "shapes-3.6",
       [](const FixtureImage& im, Patch& p) {
         // The last round uses level 41 as the child, so /deep must be at least 41 levels deep.
         for (int level = 1; level <= 40; ++level) {
           fuzz::MapItem item;
           const fuzz::MapEntry dot = im.Entry(DeepPath(level), ".", &item);
           // The length of the parent's path plus one skips the slash: from
           // "/deep/level01/level02" this takes "level02".
           const std::string child = DeepPath(level + 1).substr(DeepPath(level).size() + 1);
           Require(child.size() == 7, "names level02 .. level41 fit the 8 bytes of \".\"");
           // Seven bytes are written into a field of eight, so the last byte of the old padding
           // stays as the NUL that ends the new name.
           p.Bytes(item.bodyAt + dot.location, std::vector<uint8_t>(child.begin(), child.end()));
           Retarget(im, p, DeepPath(level), ".", im.Key(DeepPath(level + 1)));
         }
       },
       Opens::kYes, kFstab});

  // A 3.5 partition: names without padding, v1 items throughout.
  add({"v1_dir_entry_count_past_item", "mbr-p5",
       [](const FixtureImage& im, Patch& p) { p.Put16(im.Item("/docs", kDirectory).headAt + kItemCount, 900); }, Opens::kYes, kFstab});
  add({"v1_dir_entry_location_past_item", "mbr-p5",
       [](const FixtureImage& im, Patch& p) { p.Put16(im.Entry("/docs", "readme.txt").headAt + kEntryLocation, 0xFFF0); }, Opens::kYes,
       kFstab});

  // Journal (journal-small: 15 transactions to replay; /etc/fstab is the
  // same in every state they pass through).
  add({"journal_header_first_unflushed_past_journal", "journal-small",
       [](const FixtureImage& im, Patch& p) { p.Put32(im.JournalHeader() + 4, 0xFFFFFFF0); }, Opens::kYes, kFstab});
  // The journal header keeps a copy of the super block's journal fields from byte 12 on. Changing
  // the 32 bits at byte 16 of that copy makes the two disagree.
  add({"journal_header_copy_mismatch", "journal-small",
       [](const FixtureImage& im, Patch& p) { p.Put32(im.JournalHeader() + 12 + 16, 0x12345678); }, Opens::kYes, kFstab});
  // No 32-bit transaction id is greater than this, so all the waiting transactions look flushed
  // already, and adding one to it wraps to 0.
  add({"journal_header_last_flushed_max", "journal-small",
       [](const FixtureImage& im, Patch& p) { p.Put32(im.JournalHeader() + 0, 0xFFFFFFFF); }, Opens::kYes, kFstab});
  // Makes a damage to one 32-bit field in the description block of the first transaction. The id
  // is at byte 0, the length at 4 and the first real block number at 12.
  const auto firstDescription = [](size_t field, uint32_t value) {
    return [=](const FixtureImage& im, Patch& p) {
      Require(!im.journal.empty(), "journal-small has transactions");
      p.Put32(im.Block(im.journal[0].descriptionBlock) + field, value);
    };
  };
  add({"journal_description_length_0", "journal-small", firstDescription(4, 0), Opens::kYes, kFstab});
  add({"journal_description_length_huge", "journal-small", firstDescription(4, 0xFFFFFFFF), Opens::kYes, kFstab});
  // The real block is where a logged block belongs in the volume. This one is outside it, so the
  // transaction must not be applied as it stands.
  add({"journal_description_real_block_past_end", "journal-small", firstDescription(12, 0xFFFFFFF0), Opens::kYes, kFstab});
  // The magic sits 12 bytes before the end of the block, so its place depends on the block size.
  add({"journal_description_magic", "journal-small",
       [](const FixtureImage& im, Patch& p) { p.Fill(im.Block(im.journal.at(0).descriptionBlock) + im.map.blockSize - 12, 8, 'x'); },
       Opens::kYes, kFstab});
  add({"journal_trans_id_repeats", "journal-small",
       [](const FixtureImage& im, Patch& p) {
         Require(im.journal.size() > 2, "several transactions");
         // The second transaction gets the first one's id in both its description and its commit
         // block. It stays consistent in itself, and what gives it away is the sequence of ids.
         p.Put32(im.Block(im.journal[1].descriptionBlock), im.journal[0].id);
         p.Put32(im.Block(im.journal[1].commitBlock), im.journal[0].id);
       },
       Opens::kYes, kFstab});
  // Here the description is sound and the commit block names another id, so the transaction does
  // not count as complete.
  add({"journal_commit_mismatch", "journal-small",
       [](const FixtureImage& im, Patch& p) { p.Put32(im.Block(im.journal.at(0).commitBlock), im.journal.at(0).id + 100); }, Opens::kYes,
       kFstab});
  // The super block is journaled; its newest copy broken falls back to the one at home.
  add({"journal_replayed_super_block_unsound", "journal-small",
       [](const FixtureImage& im, Patch& p) { p.Put16(im.Block(im.NewestLogCopy(16)) + kBlockSize, 1000); }, Opens::kYes, kFstab});
  // The damage is in the log's copy, not in the block at home. Reports() wants "J": the volume
  // must open and the replay report must differ from the sound one.
  add({"journal_replayed_root_zeroed", "journal-small",
       [](const FixtureImage& im, Patch& p) { p.Fill(im.Block(im.NewestLogCopy(542)), im.map.blockSize, 0); }, Opens::kEither});
  return cases;
}

// How each case must be reported, by the lines of the verification pass
// (U: "... cannot be read", I: "the listing of ... is incomplete", O: "unable
// to open file", M: "size mismatch"; exactly these kinds), J: a replay
// report unlike the sound journal's, R: the open refused as Corrupt, "-":
// nothing, where the damage does not matter to reading or cannot be told
// from what the kernel itself would read (a hidden entry).
const std::map<std::string, std::string>& Reports() {
  // A new case needs a line here, or its test fails before the volume is opened. Letters for the
  // verification lines must follow the order U, I, O, M that ReportedKinds() builds, since the two
  // are compared as strings.
  static const std::map<std::string, std::string> reports = {
      {"superblock_block_size_1000", "R"}, {"superblock_block_size_16384", "R"}, {"superblock_block_size_0", "R"},
      {"superblock_block_count_0", "R"}, {"superblock_block_count_at_root", "R"},
      {"superblock_block_count_past_image", "-"}, {"superblock_root_block_past_end", "R"},
      {"superblock_root_block_is_super_block", "R"}, {"superblock_root_block_0", "R"},
      {"superblock_root_block_is_a_leaf", "R"}, {"superblock_tree_height_0", "R"}, {"superblock_tree_height_1", "R"},
      {"superblock_tree_height_9", "R"}, {"superblock_tree_height_one_too_many", "R"},
      {"superblock_hash_code_7", "-"}, {"superblock_hash_code_0_unknown", "-"}, {"superblock_hash_code_wrong", "-"},
      {"superblock_magic", "R"}, {"superblock_label_without_nul", "-"},
      {"superblock_journal_first_block_past_end", "-"}, {"superblock_journal_size_huge", "-"},
      {"superblock_journal_device_external", "-"}, {"root_block_zeroed", "R"}, {"root_level_0", "R"},
      {"root_level_1", "R"}, {"root_level_3", "R"}, {"root_level_9", "R"}, {"internal_nr_items_past_block", "R"},
      {"internal_nr_items_0", "R"}, {"child_pointer_past_end", "UM"}, {"child_pointer_at_block_count", "UM"},
      {"child_pointer_to_super_block", "UM"}, {"child_pointer_to_block_0", "UM"},
      {"child_pointer_to_bitmap", "UM"}, {"child_pointer_to_journal_block", "UM"},
      {"child_pointer_to_ancestor", "UM"}, {"child_pointer_to_itself", "UM"},
      {"child_pointer_to_sibling_node", "UM"}, {"child_pointer_to_leaf_of_other_subtree", "UM"},
      {"internal_keys_out_of_order", "UM"}, {"internal_keys_equal", "UM"}, {"internal_node_level_1", "UM"},
      {"leaf_level_2", "UM"}, {"leaf_level_0", "UM"}, {"leaf_zeroed", "UM"}, {"leaf_nr_items_past_block", "UM"},
      {"leaf_nr_items_0", "UM"}, {"leaf_first_key_below_parent_key", "UM"},
      {"item_location_inside_item_heads", "UM"}, {"item_location_past_block", "UM"}, {"item_length_0", "UM"},
      {"item_length_past_block", "UM"}, {"item_version_7", "-"}, {"leaf_keys_out_of_order", "UM"},
      {"leaf_keys_repeated", "UM"}, {"item_type_unknown_v1", "I"}, {"item_type_unknown_v2", "M"},
      {"stat_size_2_pow_63", "-"}, {"stat_size_2_pow_64_minus_1", "-"}, {"stat_size_beyond_items", "-"},
      {"stat_item_length_40", "U"}, {"stat_data_overwritten", "U"}, {"root_directory_item_head_overwritten", "R"},
      {"stat_v1_size_2_pow_32_minus_1", "-"}, {"stat_mode_directory_on_file", "I"},
      {"stat_mode_regular_on_directory", "M"}, {"indirect_pointer_past_end", "M"},
      {"indirect_pointer_at_block_count", "M"}, {"indirect_pointer_into_super_block", "M"},
      {"indirect_length_not_multiple_of_4", "M"}, {"indirect_offset_0", "M"},
      {"indirect_offset_2_pow_60_minus_1", "M"}, {"direct_offset_0", "M"}, {"direct_items_overlap", "UM"},
      {"dir_entry_count_past_item", "I"}, {"dir_entry_count_0", "I"}, {"dir_entry_location_past_item", "I"},
      {"dir_entry_location_inside_heads", "I"}, {"dir_entry_location_0", "I"}, {"dir_name_span_0", "I"},
      {"dir_entry_locations_increase", "IO"}, {"dir_entry_offsets_equal", "I"}, {"dir_entry_offsets_decrease", "IO"},
      {"dir_entry_hidden", "-"}, {"dir_name_without_terminator", "O"}, {"dir_name_longer_than_entry_name", "O"},
      {"dir_entry_names_object_without_stat_data", "U"}, {"dir_contains_itself", "I"},
      {"dir_entry_names_ancestor", "I"}, {"dir_entry_names_other_directory", "I"}, {"dir_dotdot_names_itself", "I"},
      {"dir_dot_names_parent", "-"}, {"dir_listed_twice_in_parent", "U"}, {"dir_listed_twice_at_every_level", "U"},
      {"v1_dir_entry_count_past_item", "I"}, {"v1_dir_entry_location_past_item", "I"},
      {"journal_header_first_unflushed_past_journal", "J"}, {"journal_header_copy_mismatch", "J"},
      {"journal_header_last_flushed_max", "J"}, {"journal_description_length_0", "J"},
      {"journal_description_length_huge", "J"}, {"journal_description_real_block_past_end", "J"},
      {"journal_description_magic", "J"}, {"journal_trans_id_repeats", "J"}, {"journal_commit_mismatch", "J"},
      {"journal_replayed_super_block_unsound", "J"}, {"journal_replayed_root_zeroed", "J"},
  };
  return reports;
}

// Turns the counters into letters in a fixed order. It records whether a kind occurred, not how
// often, so a case may lose several files and still match "UM".
std::string ReportedKinds(const RunReport& r) {
  std::string kinds;
  if (r.unreadable != 0) kinds += 'U';
  if (r.incomplete != 0) kinds += 'I';
  if (r.openFailures != 0) kinds += 'O';
  if (r.mismatches != 0) kinds += 'M';
  return kinds;
}

std::string CaseName(const testing::TestParamInfo<Case>& info) { return info.param.name; }
// GoogleTest finds this by argument-dependent lookup and prints it with a failing parameter;
// without it the message would show the raw bytes of the object.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name << " of " << c.fixture; }

class Corruption : public testing::TestWithParam<Case> {};

TEST_P(Corruption, StaysBoundedKeepsWhatIsSoundAndReportsTheDamage) {
  const Case& c = GetParam();
  const FixtureImage& im = Fixture(c.fixture);
  Patch patch;
  c.damage(im, patch);
  // A damage that wrote nothing would leave the sound image, and the case would prove nothing.
  ASSERT_FALSE(patch.empty());
  // Checked before at(), which would end the test with an exception instead of this message.
  ASSERT_EQ(Reports().count(c.name), 1u) << "the case states how it is reported";
  const std::string& expected = Reports().at(c.name);

  // The patch is laid over the fixture's source for this one volume; the shared fixture stays as
  // it was for the other cases.
  Result<std::unique_ptr<Volume>> volume = Volume::Open(MakePatchedSource(im.source, patch), VolumeOptions::FromEnvironment());
  if (expected == "R") {
    ASSERT_FALSE(volume.ok()) << "a damaged super block or root was trusted";
    EXPECT_EQ(volume.error(), Error::Corrupt) << ErrorText(volume.error());
  } else {
    ASSERT_TRUE(volume.ok()) << "refused: " << ErrorText(volume.error());
  }
  // The sound image is opened with the same options for comparison. A difference in either field
  // is enough: the number of transactions replayed, or whether the replay ended normally.
  if (volume && expected.find('J') != std::string::npos) {
    Result<std::unique_ptr<Volume>> sound = Volume::Open(im.source, VolumeOptions::FromEnvironment());
    ASSERT_TRUE(sound.ok());
    const ReplayReport a = (*volume)->Replay(), b = (*sound)->Replay();
    EXPECT_TRUE(a.transactions != b.transactions || a.endedNormally != b.endedNormally) << "the replay report hides the damage";
  }
  // A second check, independent of the table: a case whose own expectation contradicts its line in
  // Reports() cannot pass.
  if (c.opens == Opens::kNo) {
    EXPECT_FALSE(volume.ok()) << "a damaged super block was trusted";
  }
  if (c.opens == Opens::kYes) {
    ASSERT_TRUE(volume.ok()) << "refused: " << ErrorText(volume.error());
  }
  // A refused volume has nothing to walk, and the checks of the refusal are done by now.
  if (!volume) {
    std::cout << "[case] " << c.name << ": refused (" << ErrorText(volume.error()) << ")\n";
    return;
  }
  // The volume moves into the file system object here and must not be used through the local
  // variable afterwards; fs->Release() gives it up.
  FileSystem* fs = CreateFileSystem(std::move(*volume));
  ASSERT_NE(fs, nullptr);
  // Four times the entries the sound image holds: room for what damage may
  // add (an entry listed twice), far below a walk that multiplies.
  const size_t budget = 4 * im.manifest.size() + 64;
  std::set<std::string> watch;
  if (!c.sound.empty()) watch.insert(c.sound);
  const RunReport r = RunDemoAndVerify(fs, budget, watch);
  // Released before the checks below, because a failing ASSERT returns from the test at once and
  // would otherwise leak the object under ASan.
  fs->Release();

  std::cout << "[case] " << c.name << ": opened; walk " << r.entries << " entries, " << r.errorLines << " error lines ("
            << r.unreadable << " unreadable, " << r.incomplete << " incomplete, " << r.openFailures << " open failures, "
            << r.mismatches << " size mismatches); stdio.h " << (r.copied ? "copied" : "not copied") << "\n";
  EXPECT_FALSE(r.overBudget) << "the run delivered more than " << budget << " entries";
  if (!c.sound.empty()) {
    // An ASSERT, since the next line's at() would throw if the file had not been read.
    ASSERT_EQ(r.sha.count(c.sound), 1u) << c.sound << " was not read";
    EXPECT_EQ(r.sha.at(c.sound), im.ShaOf(c.sound)) << c.sound;
    if (c.sound == kStdio) {
      EXPECT_TRUE(r.copied);
      // The copy made by the demo is hashed separately from the read in the walk, so both ways of
      // reading the file are held to the fixture's sum.
      EXPECT_EQ(r.copiedSha, im.ShaOf(kStdio));
    }
  }
  if (c.extractFails) {
    EXPECT_FALSE(r.copied) << "the copy reported a damaged file as read";
  }
  if (c.noMismatch) {
    EXPECT_EQ(r.errorLines, 0u) << r.output;
  }
  std::string lines = expected;
  // "J" was settled by the replay comparison, so it is dropped here. A plain "J" becomes the empty
  // string, as "-" does: damage to the journal may not cost a single file.
  lines.erase(std::remove(lines.begin(), lines.end(), 'J'), lines.end());
  EXPECT_EQ(ReportedKinds(r), lines == "-" ? "" : lines) << r.output;
}

// CaseName makes each case show up under its own name, so one can be picked with a filter.
INSTANTIATE_TEST_SUITE_P(Fields, Corruption, testing::ValuesIn(Cases()), CaseName);

// The fixtures as they are: the walk sees every manifest entry, which is
// what makes the counts above mean something.
class Undamaged : public testing::TestWithParam<std::string> {};

// Runs the same demo and verification on the unpatched image. If this fails, the counts and the
// budget of the damaged cases cannot be relied on.
TEST_P(Undamaged, WalkMatchesTheManifest) {
  const FixtureImage& im = Fixture(GetParam());
  Result<std::unique_ptr<Volume>> volume = Volume::Open(im.source, VolumeOptions::FromEnvironment());
  ASSERT_TRUE(volume.ok());
  FileSystem* fs = CreateFileSystem(std::move(*volume));
  std::set<std::string> watch;
  // Regular files below 1 MiB are watched, each to be compared by content; larger ones still count
  // as entries and have their errors counted.
  for (const ManifestEntry& e : im.manifest)
    if (e.type == 'f' && e.size < (1u << 20)) watch.insert(e.path);
  const RunReport r = RunDemoAndVerify(fs, 4 * im.manifest.size(), watch);
  fs->Release();
  // The demo's listing of the root, then every manifest line but the root's own.
  EXPECT_EQ(r.entries, ChildrenOf(im.manifest, "/").size() + im.manifest.size() - 1);
  EXPECT_EQ(r.errorLines, 0u) << r.output;
  // A file that was not read yields an empty string, so it fails with its path in the message,
  // where at() would throw and hide the remaining files.
  for (const std::string& path : watch) EXPECT_EQ(r.sha.count(path) ? r.sha.at(path) : "", im.ShaOf(path)) << path;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Undamaged, testing::Values("sample", "collide-r5", "journal-small", "mbr-p5"),
                         [](const testing::TestParamInfo<std::string>& info) {
                           std::string name = info.param;
                           // GoogleTest accepts no hyphen in a parameter name, so "mbr-p5" becomes
                           // "mbr_p5".
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

}  // namespace
}  // namespace pelidor::test
