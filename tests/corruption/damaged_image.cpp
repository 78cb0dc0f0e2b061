/*
 * Opens prepared disk images by name and turns paths, nodes and items inside them into positions
 * that a test can patch. Fixture hands out a cached image. On first use LoadFixture opens the
 * source, narrows it to a partition where needed, builds the block map over it, then reads the
 * manifest and journal summary. The locator methods only query that loaded data, and they end in
 * Missing when a target is absent.
 */
#include "damaged_image.h"

#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "fixtures.h"

namespace pelidor::test {
namespace {

// Being [[noreturn]], it lets a function that returns a value end in this call with no return
// statement after it.
[[noreturn]] void Missing(const std::string& what) { throw std::runtime_error("damage target not found: " + what); }

// Keeps the lines whose first word is "trans". For example, "trans 7 1 20 2 23 0 100,205" gives id
// 7, description block 20, length 2, commit block 23 and homes 100 and 205. A file that does not
// open gives an empty list, not an error.
std::vector<JournalTransaction> ReadJournalSummary(const std::string& path) {
  std::vector<JournalTransaction> transactions;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string tag, homes;
    // These two are read only to step over their columns, so that the later fields land in the
    // right place.
    uint32_t mount = 0, wraps = 0;
    JournalTransaction t;
    if (!(fields >> tag) || tag != "trans") continue;
    fields >> t.id >> mount >> t.descriptionBlock >> t.length >> t.commitBlock >> wraps >> homes;
    std::istringstream list(homes);
    for (std::string home; std::getline(list, home, ',');) t.homes.push_back(static_cast<uint32_t>(std::stoul(home)));
    transactions.push_back(std::move(t));
  }
  return transactions;
}

// Offset and length are in bytes. Offset 0 with length UINT64_MAX means the whole file, and a null
// manifest leaves the entry list empty.
struct Spec {
  const char* image;
  const char* manifest;
  uint64_t offset;
  uint64_t length;
};

FixtureImage LoadFixture(const std::string& name) {
  static const std::map<std::string, Spec> specs = {
      {"sample", {"sample.img", "sample.manifest", 0, UINT64_MAX}},
      {"collide-r5", {"collide-r5.img", "collide-r5.manifest", 0, UINT64_MAX}},
      {"shapes-3.6", {"shapes-3.6.img", "shapes-3.6.manifest", 0, UINT64_MAX}},
      {"shapes-3.5", {"shapes-3.5.img", "shapes-3.5.manifest", 0, UINT64_MAX}},
      {"notail-3.6", {"notail-3.6.img", "notail-3.6.manifest", 0, UINT64_MAX}},
      {"tea-3.6", {"tea-3.6.img", "tea-3.6.manifest", 0, UINT64_MAX}},
      {"dir100k", {"dir100k.img", "dir100k.manifest", 0, UINT64_MAX}},
      {"journal-small", {"journal-small.img", "journal-small.manifest", 0, UINT64_MAX}},
      {"xattr-3.6", {"xattr-3.6.img", "xattr-3.6.manifest", 0, UINT64_MAX}},
      {"layout-4k", {"layout-4k.img", "layout-4k.manifest", 0, UINT64_MAX}},
      {"layout-1k", {"layout-1k.img", "layout-1k.manifest", 0, UINT64_MAX}},
      // disk-mbr partition 5: sectors 18432 .. 18432 + 6144 (disk-mbr.sfdisk).
      {"mbr-p5", {"disk-mbr.img", "disk-mbr.p5.manifest", 18432 * 512ull, 6144 * 512ull}},
      // 1 KiB blocks: the root and its lost+found only, no manifest.
      {"bs1024", {"bs1024.img", nullptr, 0, UINT64_MAX}},
  };
  // An unlisted name makes at() throw std::out_of_range.
  const Spec& spec = specs.at(name);
  Result<SourcePtr> file = OpenFileSource(FixturePath(spec.image));
  if (!file) throw std::runtime_error("cannot open fixture " + name);
  SourcePtr source = *file;
  // The slice must come before the map is loaded, so that map positions and later patches both
  // count from the partition's start. For mbr-p5 that start is byte 9437184 of the file.
  if (spec.offset != 0 || spec.length != UINT64_MAX) source = MakeSliceSource(source, spec.offset, spec.length);
  std::optional<fuzz::ImageMap> map = fuzz::ImageMap::Load(source);
  if (!map) throw std::runtime_error("cannot map fixture " + name);
  FixtureImage image{name, source, std::move(*map),
                     spec.manifest != nullptr ? ReadManifest(FixturePath(spec.manifest)) : std::vector<ManifestEntry>{}, {}};
  // rfind with position 0 tests for a prefix, so only names starting with "journal-" get a
  // summary.
  if (name.rfind("journal-", 0) == 0) image.journal = ReadJournalSummary(FixturePath(name + ".journal"));
  return image;
}

}  // namespace

const FixtureImage& Fixture(const std::string& name) {
  static std::map<std::string, std::unique_ptr<FixtureImage>> loaded;
  // If loading throws, the slot stays null and the next call tries again. Once filled it is never
  // replaced, so returned references stay valid.
  auto& slot = loaded[name];
  if (!slot) slot = std::make_unique<FixtureImage>(LoadFixture(name));
  return *slot;
}

// An image loaded without a manifest, such as bs1024, throws here for every path.
std::string FixtureImage::ShaOf(const std::string& path) const {
  for (const ManifestEntry& entry : manifest)
    if (entry.path == path) return entry.sha256;
  Missing(name + ":" + path + " in the manifest");
}

const fuzz::MapNode& FixtureImage::Node(uint32_t block) const {
  const fuzz::MapNode* node = map.Node(block);
  if (node == nullptr) Missing(name + ": node " + std::to_string(block));
  return *node;
}

// Keys start 24 bytes into the block and take 16 bytes each. Nodes below level 2 are refused, as
// is an index equal to the key count.
uint64_t FixtureImage::InternalKey(uint32_t block, size_t i) const {
  const fuzz::MapNode& node = Node(block);
  if (node.level < 2 || i >= node.count) Missing(name + ": key " + std::to_string(i));
  return Block(block) + 24 + 16 * i;
}

// The pointers follow the last key, and there is one more of them than keys, so i may equal count.
// With 3 keys, the pointers lie at 72, 80, 88 and 96 bytes into the block.
uint64_t FixtureImage::ChildPointer(uint32_t block, size_t i) const {
  const fuzz::MapNode& node = Node(block);
  if (node.level < 2 || i > node.count) Missing(name + ": child " + std::to_string(i));
  return Block(block) + 24 + 16 * node.count + 8 * i;
}

std::pair<uint32_t, uint32_t> FixtureImage::Key(const std::string& path) const {
  auto key = map.Resolve(path);
  if (!key) Missing(name + ":" + path);
  return *key;
}

// Counting starts at 0, in the order ItemsOf returns the items.
fuzz::MapItem FixtureImage::Item(const std::string& path, uint32_t type, size_t n) const {
  const auto [dirId, objectId] = Key(path);
  const std::vector<fuzz::MapItem> items = map.ItemsOf(dirId, objectId, type);
  if (n >= items.size()) Missing(name + ":" + path + " item of type " + std::to_string(type));
  return items[n];
}

fuzz::MapItem FixtureImage::ItemAt(uint32_t block, size_t n) const {
  for (const fuzz::MapItem& item : map.items())
    if (item.leaf == block && item.index == n) return item;
  Missing(name + ": item " + std::to_string(n) + " of leaf " + std::to_string(block));
}

uint32_t FixtureImage::LeafOf(const std::string& path) const { return Item(path, fuzz::kStat).leaf; }

// The holder may be null. It is set only on a match, and callers need it because the entry's
// location is relative to that item's body.
fuzz::MapEntry FixtureImage::Entry(const std::string& dir, const std::string& entryName, fuzz::MapItem* holder) const {
  const auto [dirId, objectId] = Key(dir);
  for (const fuzz::MapItem& item : map.ItemsOf(dirId, objectId, fuzz::kDirectory)) {
    for (const fuzz::MapEntry& entry : map.Entries(item)) {
      if (entry.name != entryName) continue;
      if (holder != nullptr) *holder = item;
      return entry;
    }
  }
  Missing(name + ":" + dir + "/" + entryName);
}

// Later matches overwrite earlier ones, so the result is the newest only if the journal summary
// lists transactions oldest first. Zero marks "not found".
uint32_t FixtureImage::NewestLogCopy(uint32_t home) const {
  uint32_t copy = 0;
  for (const JournalTransaction& t : journal)
    for (size_t i = 0; i < t.homes.size(); ++i)
      if (t.homes[i] == home)
        copy = map.journalFirst + (t.descriptionBlock - map.journalFirst + 1 + static_cast<uint32_t>(i)) % map.journalSize;
  if (copy == 0) Missing(name + ": a logged copy of block " + std::to_string(home));
  return copy;
}

}  // namespace pelidor::test
