// Salvage over damaged copies of the fixtures: what a damaged tree no
// longer reaches is found again by the scan, read with its exact bytes at
// its path or under the virtual directory, and nothing is read wrong.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <set>

#include "damaged_image.h"
#include "fixtures.h"
#include "salvage_walk.h"
#include "sha256.h"

namespace pelidor::test {
namespace {

using fuzz::MapNode;

enum class Damage { None, RootZeroed, OneInternalZeroed, EveryInternalZeroed, WrongRootPointer, FivePercentOfNodes };

const char* NameOf(Damage d) {
  switch (d) {
    case Damage::None: return "none";
    case Damage::RootZeroed: return "root zeroed";
    case Damage::OneInternalZeroed: return "one internal node zeroed";
    case Damage::EveryInternalZeroed: return "every internal node zeroed";
    case Damage::WrongRootPointer: return "wrong root pointer";
    case Damage::FivePercentOfNodes: return "5% of nodes zeroed";
  }
  return "";
}

// The blocks a damage zeroes, and the patch that does it.
std::set<uint32_t> Apply(const FixtureImage& image, Damage damage, unsigned seed, Patch& patch) {
  std::set<uint32_t> zeroed;
  const std::vector<MapNode>& nodes = image.map.nodes();
  switch (damage) {
    case Damage::None: break;
    case Damage::RootZeroed: zeroed.insert(image.map.rootBlock); break;
    case Damage::OneInternalZeroed: {
      // The first internal node below the root, or the root when it is the only one.
      zeroed.insert(image.map.rootBlock);
      for (const MapNode& n : nodes) {
        if (n.level >= 2 && n.block != image.map.rootBlock) {
          zeroed = {n.block};
          break;
        }
      }
      break;
    }
    case Damage::EveryInternalZeroed:
      for (const MapNode& n : nodes)
        if (n.level >= 2) zeroed.insert(n.block);
      break;
    case Damage::WrongRootPointer: {
      for (const MapNode& n : nodes) {
        if (n.level == 1) {
          patch.Put32(image.Super(8), n.block);  // a leaf where the root should be
          break;
        }
      }
      break;
    }
    case Damage::FivePercentOfNodes: {
      std::mt19937 random(seed);
      for (const MapNode& n : nodes)
        if (random() % 100 < 5) zeroed.insert(n.block);
      if (zeroed.empty()) zeroed.insert(nodes[random() % nodes.size()].block);
      break;
    }
  }
  for (uint32_t block : zeroed) patch.Fill(image.Block(block), image.map.blockSize, 0);
  return zeroed;
}

// Every object of the image's manifest, by key, with the paths it has.
struct Expected {
  std::map<uint64_t, std::set<std::string>> paths;
  std::map<uint64_t, std::string> sha;  // regular files
};

Expected ExpectedOf(const FixtureImage& image) {
  Expected expected;
  std::map<std::string, const ManifestEntry*> byPath;
  for (const ManifestEntry& e : image.manifest) byPath.emplace(e.path, &e);
  std::function<void(uint32_t, uint32_t, const std::string&, int)> walk = [&](uint32_t d, uint32_t o,
                                                                              const std::string& path, int depth) {
    if (depth > 64) return;
    for (const fuzz::MapEntry& entry : image.map.EntriesOf(d, o)) {
      if (entry.name == "." || entry.name == ".." || (path.empty() && entry.name == ".reiserfs_priv")) continue;
      const std::string child = path + "/" + entry.name;
      auto it = byPath.find(child);
      if (it == byPath.end()) continue;
      const uint64_t key = PackKey(entry.dirId, entry.objectId);
      const bool seen = expected.paths.count(key) != 0;
      expected.paths[key].insert(child);
      if (it->second->type == 'f') expected.sha[key] = it->second->sha256;
      if (it->second->type == 'd' && !seen) walk(entry.dirId, entry.objectId, child, depth + 1);
    }
  };
  walk(1, 2, "", 0);
  return expected;
}

// The objects some of whose items lie in a leaf the damage zeroed.
std::set<uint64_t> Damaged(const FixtureImage& image, const std::set<uint32_t>& zeroed) {
  std::set<uint64_t> damaged;
  for (const fuzz::MapItem& item : image.map.items())
    if (zeroed.count(item.leaf) != 0) damaged.insert(PackKey(item.key.dirId, item.key.objectId));
  return damaged;
}

VolumeOptions SalvageOptions() {
  VolumeOptions options;
  options.replayJournal = false;  // the map reads the disk as it stands
  options.salvage = true;
  return options;
}

// Every file whose items survived is recovered with its exact bytes; no
// file is read with other bytes; files are at their paths unless a
// directory on the way lost items (then under the virtual directory).
// `sound`: the walk of the undamaged image; without it, files are checked
// against the manifest's SHA-256.
Walk CheckDamage(const FixtureImage& image, Damage damage, const Walk* sound, unsigned seed = 0) {
  SCOPED_TRACE(NameOf(damage));
  Patch patch;
  const std::set<uint32_t> zeroed = Apply(image, damage, seed, patch);
  Result<std::unique_ptr<Volume>> volume = Volume::Open(MakePatchedSource(image.source, patch), SalvageOptions());
  EXPECT_TRUE(volume) << ErrorText(volume.error());
  if (!volume) return {};
  const SalvageReport report = (*volume)->Salvage();
  EXPECT_TRUE(report.active);
  Walk walk = WalkVolume(**volume, sound == nullptr);
  const Expected expected = ExpectedOf(image);
  const std::set<uint64_t> damaged = Damaged(image, zeroed);

  size_t files = 0, intact = 0, recovered = 0, atPath = 0;
  for (const auto& [key, sha] : expected.sha) {
    ++files;
    auto found = walk.objects.find(key);
    const bool whole = found != walk.objects.end() && found->second.failure == Error::Invalid;
    if (whole) {
      const bool same = sound == nullptr ? found->second.sha256 == sha
                                         : sound->objects.count(key) != 0 && sound->objects.at(key).digest == found->second.digest;
      EXPECT_TRUE(same) << found->second.path << " read with other bytes";
      if (same) ++recovered;
      if (expected.paths.at(key).count(found->second.path) != 0) ++atPath;
    }
    if (damaged.count(key) != 0) continue;
    ++intact;
    EXPECT_TRUE(whole) << *expected.paths.at(key).begin() << " survived but is not recovered";
  }
  // Nothing the image does not hold appears.
  for (const auto& [key, object] : walk.objects) {
    if (object.path == "/" + report.lostFoundName) continue;
    EXPECT_TRUE(expected.paths.count(key) != 0) << object.path << " is no object of the image";
  }
  if (damage == Damage::None) {
    EXPECT_EQ(atPath, files);
    EXPECT_EQ(report.objectsPlaced, 0u);
    EXPECT_EQ(report.lostSpans, 0u);
  }
  std::printf("%s, %s: %zu of %zu files recovered (%.1f%%), %zu at their paths; %zu of them intact; "
              "%llu leaves indexed, %llu lost spans, %llu placed under %s, %llu entries unreadable\n",
              image.name.c_str(), NameOf(damage), recovered, files, files ? 100.0 * recovered / files : 100.0,
              atPath, intact, (unsigned long long)report.leavesIndexed, (unsigned long long)report.lostSpans,
              (unsigned long long)report.objectsPlaced, report.lostFoundName.c_str(),
              (unsigned long long)walk.unreadableEntries);
  return walk;
}

struct Case {
  const char* fixture;
  Damage damage;
  unsigned seed = 0;  // of the random damage
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.fixture << ", " << NameOf(c.damage) << " " << c.seed; }

class SalvageCase : public ::testing::TestWithParam<Case> {};

// The sound image is walked with SHA-256 against the manifest; a damaged
// copy is compared with the walk of a normal open of the sound image by
// quick digests (the normal reader's bytes match the manifests elsewhere).
TEST_P(SalvageCase, RecoversWhatSurvivedAndNothingWrong) {
  const FixtureImage& image = Fixture(GetParam().fixture);
  if (GetParam().damage == Damage::None) {
    CheckDamage(image, Damage::None, nullptr);
    return;
  }
  Result<std::unique_ptr<Volume>> sound = Volume::Open(image.source, VolumeOptions{.replayJournal = false});
  ASSERT_TRUE(sound);
  const Walk walk = WalkVolume(**sound, false);
  CheckDamage(image, GetParam().damage, &walk, GetParam().seed);
}

std::vector<Case> AllCases() {
  std::vector<Case> cases;
  for (const char* fixture : {"shapes-3.6", "notail-3.6", "tea-3.6", "collide-r5", "dir100k"}) {
    for (Damage d : {Damage::None, Damage::RootZeroed, Damage::OneInternalZeroed, Damage::EveryInternalZeroed,
                     Damage::WrongRootPointer})
      cases.push_back({fixture, d});
    // Several draws: each leaves other objects at the edge of a lost leaf.
    for (unsigned seed : {18u, 1u, 11u}) cases.push_back({fixture, Damage::FivePercentOfNodes, seed});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, SalvageCase, ::testing::ValuesIn(AllCases()), [](const auto& info) {
  std::string name = std::string(info.param.fixture) + "_" + NameOf(info.param.damage);
  if (info.param.seed != 0) name.append("_").append(std::to_string(info.param.seed));
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
});

}  // namespace
}  // namespace pelidor::test
