// How places are listed and partitions named.
#include <gtest/gtest.h>

#include "discovery/partition_name.h"
#include "discovery/place_list.h"

namespace pelidor {
namespace {

TEST(DetectNames, PlaceList) {
  // The separator comes first, then the escape character.
  const PlaceListSyntax colon{':', '\\'};
  struct Row {
    const char* text;
    std::vector<std::string> places;
  };
  // Empty pieces vanish, and an escape counts only before a separator or another escape. In
  // back\\:slash the pair gives one backslash and the colon still splits; in back\\\:x the third
  // backslash escapes the colon, so it stays one place.
  const Row rows[] = {
      {"", {}},
      {":::", {}},
      {"a.img", {"a.img"}},
      {"a.img:/dev/sdb", {"a.img", "/dev/sdb"}},
      {"::a::b:", {"a", "b"}},
      {R"(/dev/disk/by-path/pci-0000\:00\:1f.2-ata-1)", {"/dev/disk/by-path/pci-0000:00:1f.2-ata-1"}},
      {R"(back\\:slash)", {"back\\", "slash"}},
      {R"(back\\\:x)", {"back\\:x"}},
      {R"(keep\n\)", {"keep\\n\\"}},  // other escapes stand as written
      {R"(\:)", {":"}},
  };
  for (const Row& row : rows) EXPECT_EQ(ParsePlaceList(row.text, colon), row.places) << row.text;
  // With ^ as the escape, backslashes and the drive colon are plain characters.
  EXPECT_EQ(ParsePlaceList("C:\\a.img;D:\\b.img", {';', '^'}), (std::vector<std::string>{"C:\\a.img", "D:\\b.img"}));
}

TEST(DetectNames, PartitionNames) {
  // Number 0 stands for the whole disk and adds no suffix.
  EXPECT_EQ(PartitionName("disk.img", 0), "disk.img");
  EXPECT_EQ(PartitionName("disk.img", 5), "disk.img#5");

  struct Row {
    const char* name;
    const char* place;  // null: not a partition name
    uint32_t number;
  };
  // A number needs a non-empty place before it and plain digits with no sign, leading zero or
  // trailing text. 99999999999 is refused because it exceeds the 32-bit limit of 4294967295.
  const Row rows[] = {
      {"disk.img#5", "disk.img", 5},
      {"/dev/sdb#12", "/dev/sdb", 12},
      {"odd#name.img#2", "odd#name.img", 2},  // split at the last '#'
      {"disk.img", nullptr, 0},
      {"#5", nullptr, 0},
      {"disk.img#", nullptr, 0},
      {"disk.img#0", nullptr, 0},
      {"disk.img#05", nullptr, 0},
      {"disk.img#+5", nullptr, 0},
      {"disk.img#5x", nullptr, 0},
      {"disk.img#99999999999", nullptr, 0},
      {"disk.img#2#", nullptr, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::optional<SplitName> split = SplitPartitionName(row.name);
    ASSERT_EQ(split.has_value(), row.place != nullptr);
    // `place` is null in these rows, so the comparisons below must not run.
    if (!split) continue;
    EXPECT_EQ(split->place, row.place);
    EXPECT_EQ(split->number, row.number);
  }
}

}  // namespace
}  // namespace pelidor
