// The fixture partitions the tool's tests run over: bare images and the
// partitions of the two whole-disk images.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "fixtures.h"

namespace pelidor::test {

struct ToolFixture {
  const char* id;        // a test name
  const char* image;     // in the fixture folder
  const char* part;      // "" or "#N"
  const char* manifest;
  bool large;            // hundreds of MB: run in the release build only
  std::string Name() const { return FixturePath(image) + part; }
};

inline const std::vector<ToolFixture>& ToolFixtures() {
  static const std::vector<ToolFixture> all = {
      {"sample", "sample.img", "", "sample.manifest", false},
      {"shapes36", "shapes-3.6.img", "", "shapes-3.6.manifest", true},
      {"shapes35", "shapes-3.5.img", "", "shapes-3.5.manifest", true},
      {"notail36", "notail-3.6.img", "", "notail-3.6.manifest", true},
      {"tea36", "tea-3.6.img", "", "tea-3.6.manifest", false},
      {"empty36", "empty-3.6.img", "", "empty-3.6.manifest", false},
      {"dir100k", "dir100k.img", "", "dir100k.manifest", false},
      {"collideR5", "collide-r5.img", "", "collide-r5.manifest", false},
      {"collideTea", "collide-tea.img", "", "collide-tea.manifest", false},
      {"journalSmall", "journal-small.img", "", "journal-small.manifest", false},
      {"journalWrap", "journal-wrap.img", "", "journal-wrap.manifest", false},
      {"mbrP2", "disk-mbr.img", "#2", "disk-mbr.p2.manifest", false},
      {"mbrP5", "disk-mbr.img", "#5", "disk-mbr.p5.manifest", false},
      {"gptP1", "disk-gpt.img", "#1", "disk-gpt.p1.manifest", false},
      {"gptP3", "disk-gpt.img", "#3", "disk-gpt.p3.manifest", false},
  };
  return all;
}

inline void PrintTo(const ToolFixture& f, std::ostream* os) { *os << f.id; }

inline std::string FixtureTestName(const ToolFixture& f) { return f.id; }

// The large images run in the optimised build only (PELIDOR_TOOL_LARGE).
#if defined(PELIDOR_TOOL_LARGE)
inline constexpr bool kRunLarge = true;
#else
inline constexpr bool kRunLarge = false;
#endif

}  // namespace pelidor::test
