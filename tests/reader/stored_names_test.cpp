// The names refused names are stored under: a table of directories.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures.h"
#include "format/stored_names.h"
#include "fs/volume.h"
#include "io/byte_source.h"

namespace pelidor {
namespace {

TEST(StoredNames, OnlyRefusedNamesChange) {
  using std::string_literals::operator""s;
  struct Case {
    std::vector<std::string> names;
    std::vector<std::string> stored;
  };
  const Case cases[] = {
      {{".", "..", "a", "100%", ".."}, {".", "..", "a", "100%", "%2E%2E"}},
      {{".", "..", "..", "%2E%2E"}, {".", "..", "%2E%2E~2", "%2E%2E"}},  // a later real name keeps its own
      {{".", "..", "..", "."}, {".", "..", "%2E%2E", "%2E"}},
      {{".", "..", "../zz", "a/b/", ""}, {".", "..", "..%2Fzz", "a%2Fb%2F", "%00"}},
      {{".", "..", "nul\0x"s}, {".", "..", "nul%00x"}},
      {{".", "..", "var", "var", "var~2", "var"}, {".", "..", "var", "var~3", "var~2", "var~4"}},
      {{".", "..", "", "", "%00"}, {".", "..", "%00~2", "%00~3", "%00"}},
      {{"..", "."}, {"..", "."}},      // the first two, in either order
      {{"a", "."}, {"a", "."}},        // a "." in the first two places is the directory's own
      {{".", ".", ".."}, {".", "%2E", "%2E%2E"}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    const std::vector<std::string_view> names(c.names.begin(), c.names.end());
    EXPECT_EQ(StoredNames(names), c.stored) << testing::PrintToString(c.names);
  }
}

// Sound directories never need their whole listing for the check; hash
// collisions (the generation number) are the only entries it looks twice at.
TEST(StoredNames, SoundDirectoriesNeedNoRenaming) {
  for (const char* image : {"sample.img", "shapes-3.6.img", "shapes-3.5.img", "tea-3.6.img", "collide-r5.img"}) {
    SCOPED_TRACE(image);
    Result<SourcePtr> source = OpenFileSource(test::FixturePath(image));
    ASSERT_TRUE(source.ok());
    Result<std::unique_ptr<Volume>> volume = Volume::Open(std::move(*source), VolumeOptions{});
    ASSERT_TRUE(volume.ok());
    const HashCode hash = (*volume)->Hashes().used;
    size_t looked = 0, entries = 0;
    std::vector<ObjectStat> dirs{*(*volume)->Lookup("/")};
    while (!dirs.empty()) {
      const ObjectStat dir = dirs.back();
      dirs.pop_back();
      std::vector<std::string> names;
      ASSERT_TRUE((*volume)->ListDirectory(dir, 0, [&](const ListedEntry& e) {
        ++entries;
        looked += MayBeRenamed(e.name, e.cookie, hash);
        EXPECT_FALSE(MayBeRenamed(e.name, e.cookie, hash) && (e.cookie & kGenerationMask) == 0) << e.name;
        names.emplace_back(e.name);
        if (e.stat.IsDirectory() && names.size() > 2) dirs.push_back(e.stat);
        return true;
      }));
      EXPECT_EQ(StoredNames(std::vector<std::string_view>(names.begin(), names.end())), names);
    }
    EXPECT_GT(entries, 2u);
    if (std::string(image) == "collide-r5.img") EXPECT_GT(looked, 0u);
    else EXPECT_EQ(looked, 0u);
  }
}

}  // namespace
}  // namespace pelidor
