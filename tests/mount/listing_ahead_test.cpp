// The mount listing ahead of a walk: a held listing answers every position
// exactly as the library does, what the walk reaches next is what is held,
// and a directory that does not read whole is never held, so its own
// listing still meets the error.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fixtures.h"
#include "listing_ahead.h"
#include "tools/image_map.h"

namespace pelidor::mount {
namespace {

using Directory = ListingAhead::Directory;

constexpr uint32_t kReader = 1000;

ListingBudget On() {
  ListingBudget budget;
  budget.on = true;
  return budget;
}

// Fails every read that touches one block.
class FailingBlock final : public ByteSource {
 public:
  FailingBlock(SourcePtr base, uint64_t from, uint64_t to) : base_(std::move(base)), from_(from), to_(to) {}
  uint64_t Size() const override { return base_->Size(); }
  Status ReadAt(uint64_t offset, void* buffer, size_t length) const override {
    if (offset < to_ && offset + length > from_) return Error::Io;
    return base_->ReadAt(offset, buffer, length);
  }

 private:
  SourcePtr base_;
  uint64_t from_, to_;
};

struct Seen {
  std::string name;
  ObjectKey key;
  uint32_t cookie;
  bool unreadable;
  uint32_t mode;
  uint64_t size;
  bool operator==(const Seen& o) const {
    return name == o.name && key.dirId == o.key.dirId && key.objectId == o.key.objectId && cookie == o.cookie &&
           unreadable == o.unreadable && mode == o.mode && size == o.size;
  }
};

auto Collect(std::vector<Seen>& out) {
  return [&out](const ListedEntry& e) {
    out.push_back(Seen{std::string(e.name), e.stat.key, e.cookie, e.unreadable, e.stat.mode, e.stat.size});
    return true;
  };
}

std::unique_ptr<Volume> Open(SourcePtr source) {
  VolumeOptions options;
  options.readAheadBytes = 0;
  Result<std::unique_ptr<Volume>> volume = Volume::Open(std::move(source), options);
  EXPECT_TRUE(volume.ok());
  return volume.ok() ? std::move(*volume) : nullptr;
}

SourcePtr Shapes() {
  Result<SourcePtr> source = OpenFileSource(test::FixturePath("shapes-3.6.img"));
  EXPECT_TRUE(source.ok());
  return source.ok() ? *source : nullptr;
}

// The root's subdirectories in listing order, numbered from 100.
std::vector<Directory> Subdirectories(const Volume& volume, const ObjectStat& dir) {
  std::vector<Directory> out;
  EXPECT_TRUE(volume.ListDirectory(dir, 0, [&](const ListedEntry& e) {
    if (e.stat.IsDirectory() && e.name != "." && e.name != "..") out.push_back({100 + out.size(), e.stat});
    return true;
  }));
  return out;
}

bool HeldWithin(ListingAhead& ahead, uint64_t node) {
  for (int wait = 0; wait < 1000; ++wait) {
    if (ahead.Held(node) != nullptr) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// From every position (the start, after each entry, past the end), a held
// listing visits what the library visits.
void ExpectSameAsLibrary(const Volume& volume, const ListingAhead::Listing& held, const ObjectStat& dir) {
  std::vector<Seen> all;
  ASSERT_TRUE(volume.ListDirectory(dir, 0, Collect(all)));
  std::vector<uint32_t> positions{0, UINT32_MAX};
  for (const Seen& s : all) positions.push_back(s.cookie);
  for (uint32_t at : positions) {
    std::vector<Seen> want, got;
    ASSERT_TRUE(volume.ListDirectory(dir, at, Collect(want)));
    held.Visit(at, Collect(got));
    EXPECT_EQ(got, want) << "after cookie " << at;
  }
  // A visit stops where its callback says.
  std::vector<Seen> two;
  held.Visit(0, [&](const ListedEntry& e) {
    two.push_back(Seen{std::string(e.name), e.stat.key, e.cookie, e.unreadable, e.stat.mode, e.stat.size});
    return two.size() < 2;
  });
  EXPECT_EQ(two.size(), std::min<size_t>(2, all.size()));
}

TEST(ListingAhead, HoldsWhatTheWalkListsNextAsTheLibraryListsIt) {
  auto volume = Open(Shapes());
  ASSERT_NE(volume, nullptr);
  const ObjectStat root = *volume->Lookup("/");
  std::vector<Directory> top = Subdirectories(*volume, root);
  ASSERT_GT(top.size(), On().ahead + 1);
  // The walk will go into the one with the most subdirectories: first.
  std::vector<Directory> inner;
  for (Directory& d : top) {
    std::vector<Directory> below = Subdirectories(*volume, d.stat);
    if (below.size() > inner.size()) {
      inner = std::move(below);
      std::swap(d.stat, top[0].stat);
    }
  }
  ASSERT_GE(inner.size(), 2u);
  for (size_t i = 0; i < inner.size(); ++i) inner[i].node = 1000 + i;

  ListingAhead ahead(*volume, On());
  ahead.Start();
  ahead.Listed(kReader, 1, 0, top);
  for (size_t i = 0; i < On().ahead; ++i) {
    ASSERT_TRUE(HeldWithin(ahead, top[i].node)) << i;
    ExpectSameAsLibrary(*volume, *ahead.Held(top[i].node), top[i].stat);
  }
  EXPECT_EQ(ahead.Held(top[On().ahead].node), nullptr);  // not yet near

  // Into the first: its own subdirectories come next, before its siblings,
  // and what is no longer near is given up.
  ahead.Listed(kReader, top[0].node, 0, inner);
  std::vector<Directory> order = inner;
  order.insert(order.end(), top.begin() + 1, top.end());
  for (size_t i = 0; i < order.size(); ++i) {
    if (i < On().ahead) {
      ASSERT_TRUE(HeldWithin(ahead, order[i].node)) << i;
      ExpectSameAsLibrary(*volume, *ahead.Held(order[i].node), order[i].stat);
    } else {
      EXPECT_EQ(ahead.Held(order[i].node), nullptr) << i;
    }
  }
  EXPECT_NE(ahead.Held(top[0].node), nullptr);  // still being answered
  ahead.Ended(top[0].node);
  EXPECT_EQ(ahead.Held(top[0].node), nullptr);
  ahead.Stop();
}

// Two readers walking at once: each one's next directories are held, and
// neither's listing gives up what the other comes to next.
TEST(ListingAhead, EachReaderHasItsOwnWalk) {
  auto volume = Open(Shapes());
  ASSERT_NE(volume, nullptr);
  std::vector<Directory> top = Subdirectories(*volume, *volume->Lookup("/"));
  ASSERT_GE(top.size(), 2 * On().ahead);
  const std::vector<Directory> first(top.begin(), top.begin() + static_cast<ptrdiff_t>(On().ahead));
  const std::vector<Directory> second(top.begin() + static_cast<ptrdiff_t>(On().ahead),
                                      top.begin() + static_cast<ptrdiff_t>(2 * On().ahead));
  ListingAhead ahead(*volume, On());
  ahead.Start();
  ahead.Listed(kReader, 1, 0, first);
  ahead.Listed(kReader + 1, 2, 0, second);
  for (size_t i = 0; i < 2 * On().ahead; ++i) EXPECT_TRUE(HeldWithin(ahead, top[i].node)) << i;
  ahead.Stop();
}

// A subdirectory whose directory item lies on a block that fails is never
// held: the walk's own listing meets the failure. Its neighbours are held.
TEST(ListingAhead, DirectoryThatDoesNotReadWholeIsNotHeld) {
  auto sound = Open(Shapes());
  ASSERT_NE(sound, nullptr);
  std::vector<Directory> top = Subdirectories(*sound, *sound->Lookup("/"));
  ASSERT_GE(top.size(), 3u);
  std::optional<fuzz::ImageMap> map = fuzz::ImageMap::Load(Shapes());
  ASSERT_TRUE(map.has_value());
  // A leaf with directory items of one subdirectory alone; that one goes
  // second in the walk.
  auto leavesOf = [&](const Directory& d) {
    std::set<uint32_t> leaves;
    for (const fuzz::MapItem& item : map->ItemsOf(d.stat.key.dirId, d.stat.key.objectId, fuzz::kDirectory))
      leaves.insert(item.leaf);
    return leaves;
  };
  uint32_t bad = 0;
  for (size_t i = 0; i < top.size() && bad == 0; ++i) {
    for (uint32_t leaf : leavesOf(top[i])) {
      bool alone = true;
      for (size_t j = 0; j < top.size(); ++j) alone = alone && (j == i || leavesOf(top[j]).count(leaf) == 0);
      if (alone) {
        bad = leaf;
        std::swap(top[i].stat, top[1].stat);
        break;
      }
    }
  }
  ASSERT_NE(bad, 0u);
  const Directory& broken = top[1];
  const uint64_t at = uint64_t{bad} * map->blockSize;
  auto volume = Open(std::make_shared<FailingBlock>(Shapes(), at, at + map->blockSize));
  ASSERT_NE(volume, nullptr);
  std::vector<Seen> live;
  EXPECT_FALSE(volume->ListDirectory(broken.stat, 0, Collect(live)));

  ListingAhead ahead(*volume, On());
  ahead.Start();
  ahead.Listed(kReader, 1, 0, top);
  ASSERT_TRUE(HeldWithin(ahead, top[0].node));
  ASSERT_TRUE(HeldWithin(ahead, top[2].node));
  EXPECT_EQ(ahead.Held(broken.node), nullptr);
  ahead.Stop();
}

TEST(ListingAhead, OffHoldsNothing) {
  auto volume = Open(Shapes());
  ASSERT_NE(volume, nullptr);
  const std::vector<Directory> top = Subdirectories(*volume, *volume->Lookup("/"));
  ListingAhead ahead(*volume, ListingBudget{});
  ahead.Start();
  ahead.Listed(kReader, 1, 0, top);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  for (const Directory& d : top) EXPECT_EQ(ahead.Held(d.node), nullptr);
}

}  // namespace
}  // namespace pelidor::mount
