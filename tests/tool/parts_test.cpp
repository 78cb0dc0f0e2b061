// The tool's own small parts: how names, modes, ACLs and owner files are
// read and shown, and which runs of a chunk a copy writes.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "text.h"
#include "transfer/job.h"
#include "transfer/windows_names.h"
#if !defined(_WIN32)
#include "transfer/acl_text.h"
#include "transfer/owner_names.h"
#endif

namespace pelidor::tool {
namespace {

TEST(ToolText, NamesForTerminalsAndJson) {
  EXPECT_EQ(TerminalSafe("plain name"), "plain name");
  // The backslash is doubled as well, so a literal backslash in a name can't be mistaken for the
  // start of an escape.
  EXPECT_EQ(TerminalSafe("a\nb\tc\x1b[31m\\"), "a\\nb\\tc\\x1b[31m\\\\");
  EXPECT_EQ(TerminalSafe("caf\xc3\xa9"), "caf\xc3\xa9") << "UTF-8 stands";
  // Bytes that don't form UTF-8 are escaped one by one. The literal is split before `2J` because a
  // hex escape would otherwise take the `2` as another digit.
  EXPECT_EQ(TerminalSafe("a\xff\x9b" "2J"), "a\\xff\\x9b" "2J") << "no UTF-8";
  // Valid UTF-8 isn't enough to pass: U+009B is a control character and both its bytes are
  // escaped, while U+00A0, just past the C1 range, stands.
  EXPECT_EQ(TerminalSafe("a\xc2\x9b" "2J\xc2\xa0"), "a\\xc2\\x9b" "2J\xc2\xa0") << "a C1 control, then a no-break space";
  EXPECT_EQ(JsonString("a\"b\\c\n\x01"), "\"a\\\"b\\\\c\\n\\u0001\"");
  EXPECT_EQ(JsonString("caf\xc3\xa9"), "\"caf\xc3\xa9\"");
  EXPECT_EQ(JsonString("bad\xff\xc3"), "\"bad\\udcff\\udcc3\"") << "invalid bytes, each as \\udcXX";
  EXPECT_EQ(JsonString("\xed\xa0\x80"), "\"\\udced\\udca0\\udc80\"") << "an encoded surrogate is not UTF-8";
}

TEST(ToolText, ModeStrings) {
  EXPECT_EQ(ModeString(040755), "drwxr-xr-x");
  EXPECT_EQ(ModeString(0100644), "-rw-r--r--");
  EXPECT_EQ(ModeString(0120777), "lrwxrwxrwx");
  // Setuid shares the owner's execute column: `s` with execute. The next two cases show setgid
  // without execute as `S`, and sticky with execute as `t`.
  EXPECT_EQ(ModeString(0104755), "-rwsr-xr-x");
  EXPECT_EQ(ModeString(0102644), "-rw-r-Sr--");
  EXPECT_EQ(ModeString(041777), "drwxrwxrwt");
  EXPECT_EQ(ModeString(020620), "crw--w----");
  EXPECT_EQ(DeviceMajor(0x0801), 8u);
  EXPECT_EQ(DeviceMinor(0x0801), 1u);
  // The low byte 0x45 joins the bits from 20 upwards, shifted down by 12 to 0x100, giving 0x145.
  // Bits 8 to 19 hold the major, 3.
  EXPECT_EQ(DeviceMinor(0x100345), 0x145u) << "minor bits above the major";
  EXPECT_EQ(DeviceMajor(0x100345), 3u);
}

TEST(ToolText, WindowsNamesEscapedReversibly) {
  // Pairs of disk name and stored name. `%` is itself escaped, which keeps the mapping reversible.
  // Dots and spaces matter only at the end, and a reserved device name is broken by escaping its
  // first letter, with or without an extension; `COM10` and `console` aren't reserved.
  const std::pair<const char*, const char*> cases[] = {
      {"plain.txt", "plain.txt"},
      {"100%", "100%25"},
      {"a<b>c:d\"e\\f|g?h*i", "a%3Cb%3Ec%3Ad%22e%5Cf%7Cg%3Fh%2Ai"},
      {"tab\there", "tab%09here"},
      {"trailing dot.", "trailing dot%2E"},
      {"trailing space ", "trailing space%20"},
      {" leading space", " leading space"},
      {"CON", "%43ON"},
      {"nul.txt", "%6Eul.txt"},
      {"com1.log", "%63om1.log"},
      {"COM10", "COM10"},
      {"console", "console"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {"bad\xff", "bad%FF"},
      {"..", "%2E%2E"},
      {".", "%2E"},
      {"", "%00"},
      {"../zz", "..%2Fzz"},
  };
  for (const auto& [disk, stored] : cases) EXPECT_EQ(WindowsName(disk), stored) << disk;
  // The second argument asks for the first character to be escaped even though it is allowed, so
  // names differing only in case get distinct stored forms.
  EXPECT_EQ(WindowsName("Readme", 1), "%52eadme") << "a case twin";
  // Both bytes of the first character are escaped together; escaping just one would leave a stray
  // continuation byte.
  EXPECT_EQ(WindowsName("\xc3\xa9t\xc3\xa9", 1), "%C3%A9t\xc3\xa9") << "a whole character";
  EXPECT_EQ(Utf16("a\xc3\xa9\xf0\x9f\x98\x80"), u"a\u00e9\U0001F600");
}

#if !defined(_WIN32)
TEST(ToolAcl, LinuxXattrFormAsText) {
  // version 2; user::rw-, user:1500:rw-, group::r--, mask::rw-, other::---
  const std::vector<uint8_t> acl = {2, 0, 0, 0,  1, 0, 6, 0, 0xFF, 0xFF, 0xFF, 0xFF, 2, 0, 6, 0, 0xDC, 5, 0, 0,
                                    4, 0, 4, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0x10, 0, 6, 0, 0xFF, 0xFF, 0xFF, 0xFF,
                                    0x20, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
  // A 4-byte version is followed by 8-byte entries of little-endian tag, permissions and id. The
  // bytes 0xDC, 5 give 0x05DC, or 1500; entries that name no user carry an id of all ones.
  EXPECT_EQ(AclText(acl), "user::rw-,user:1500:rw-,group::r--,mask::rw-,other::---");
  EXPECT_FALSE(AclText({1, 0, 0, 0}).has_value()) << "version 1";
  EXPECT_FALSE(AclText({2, 0, 0, 0, 1, 0}).has_value()) << "a cut entry";
  EXPECT_FALSE(AclText({2, 0, 0, 0, 0x40, 0, 7, 0, 0, 0, 0, 0}).has_value()) << "an unknown tag";
}

TEST(ToolOwners, PasswdLines) {
  const auto names = OwnerNames::Parse(
      "root:x:0:0:root:/root:/bin/sh\n# comment:x:5:\nada:x:1500:1500::/home/ada:/bin/sh\n"
      "twin:x:1500:1::/:\nbroken:x:12a:\n+nis::::\nshort:x\n");
  // Only `root` and `ada` count: the comment, the repeated id 1500, the non-numeric `12a`, the
  // empty id and the line with too few fields add nothing.
  EXPECT_EQ(names.size(), 2u);
  EXPECT_EQ(names.at(0), "root");
  EXPECT_EQ(names.at(1500), "ada") << "the first name for an id";
}
#endif

TEST(ToolCopy, RunsOfDataBetweenPiecesOfZeros) {
  using Runs = std::vector<std::pair<size_t, size_t>>;
  // The offsets below, such as `P + 99`, assume a piece of at least 100 bytes.
  constexpr size_t P = kHolePiece;
  struct Case {
    const char* what;
    size_t length;
    std::vector<size_t> dataAt;  // the bytes that are not zero
    bool holes;
    // Expected calls in order, each an offset and a length in bytes.
    Runs runs;
  };
  // Zeros are judged by whole pieces: one nonzero byte at `P + 7` makes all of `{P, P}` data.
  // Bytes at `P - 1` and `P` mark two neighbouring pieces, which merge into `{0, 2 * P}`.
  const Case cases[] = {
      {"all zeros", 3 * P, {}, true, {}},
      {"all zeros, no holes wanted", 3 * P, {}, false, {{0, 3 * P}}},
      {"one piece of data between zeros", 3 * P, {P + 7}, true, {{P, P}}},
      {"pieces of data either side of a piece of zeros", 3 * P, {0, 3 * P - 1}, true, {{0, P}, {2 * P, P}}},
      {"adjacent pieces of data are one write", 3 * P, {P - 1, P}, true, {{0, 2 * P}}},
      {"a short last piece of zeros stays out", P + 100, {5}, true, {{0, P}}},
      {"a short last piece of data goes in", P + 100, {P + 99}, true, {{P, 100}}},
      {"a chunk shorter than a piece", 100, {50}, true, {{0, 100}}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> data(c.length, 0);
    for (size_t at : c.dataAt) data[at] = 1;
    Runs runs;
    // The callback's true means carry on, and the walk returns true when no call refused,
    // including when there was nothing to write.
    EXPECT_TRUE(ForEachDataRun(data.data(), data.size(), c.holes, [&](size_t at, size_t length) {
      runs.emplace_back(at, length);
      return true;
    })) << c.what;
    EXPECT_EQ(runs, c.runs) << c.what;
  }
  std::vector<uint8_t> data(3 * P, 1);
  data[P] = 0;  // no piece is all zeros: one run, refused
  size_t calls = 0;
  // The comma expression counts the call and then returns false, which must stop the walk and
  // become its result.
  EXPECT_FALSE(ForEachDataRun(data.data(), data.size(), true, [&](size_t, size_t) { return ++calls, false; }));
  EXPECT_EQ(calls, 1u);
}

}  // namespace
}  // namespace pelidor::tool
