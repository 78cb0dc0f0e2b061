// The three name hashes against the worked values of the format, names with
// bytes >= 0x80 included (the writers take bytes as signed), and the offset
// base they give.
#include <gtest/gtest.h>

#include <string>

#include "format/hash.h"

namespace pelidor {
namespace {

struct HashCase {
  std::string name;
  uint32_t r5, tea, rupasov;
};

const HashCase kHashes[] = {
    {"lost+found", 0xFBD7DF7B, 0xDAEC1218, 0xE46FF000},
    {"a", 0x000042F2, 0x3A17E4E6, 0x003E5280},
    {"abc", 0x0022D0AA, 0xBA8BD29A, 0x0048DF80},
    {"fstab", 0x117EE576, 0x4EF4B59E, 0x04EE1C00},
    {"stdio.h", 0x371825F2, 0xE1218B52, 0x37BE2E00},
    {"abcdefghijklmnopq", 0xE8BBDE36, 0xEE27CBD1, 0x20448880},  // one full tea block and one byte
    {"\xE4\xF6\xFC", 0xFFF68D76, 0xFEB6C005, 0x002E2600},
    {"0123456789", 0x53E4DB6C, 0x65DC40B9, 0xAE24C480},
};

TEST(Hash, WorkedValues) {
  for (const HashCase& c : kHashes) {
    EXPECT_EQ(R5Hash(c.name), c.r5) << c.name;
    EXPECT_EQ(TeaHash(c.name), c.tea) << c.name;
    EXPECT_EQ(RupasovHash(c.name), c.rupasov) << c.name;
  }
}

TEST(Hash, OffsetBaseDropsGenerationBitsAndTopBit) {
  EXPECT_EQ(EntryOffsetBase(HashCode::R5, "lost+found"), 0x7BD7DF00u);
  EXPECT_EQ(EntryOffsetBase(HashCode::Tea, "lost+found"), 0x5AEC1200u);
  EXPECT_EQ(EntryOffsetBase(HashCode::Rupasov, "lost+found"), 0x646FF000u);
  // A masked hash of 0 would collide with "." and ".."; it becomes 128.
  EXPECT_EQ(EntryOffsetBase(HashCode::R5, ""), 128u);
}

}  // namespace
}  // namespace pelidor
