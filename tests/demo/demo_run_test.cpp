// pelidor-demo against the scripted fake library: exact standard output,
// the local copy, and the calls it made.
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "fake_session.h"

namespace pelidor::fake {
namespace {

// Ends in a newline, so whatever the demo prints next starts on a line of its own.
const std::string kFstab = "/dev/sda1 / reiserfs defaults 0 1\nproc /proc proc defaults 0 0\n";
const std::string kFstabHeading = "*** Contents of /etc/fstab:\n";
// No newline at the end: the demo prints none, and the message of the copy step follows on the
// same line.
const std::string kFstabMissing = "ERROR, unable to open file \"/etc/fstab\"";
const std::string kCopyOk = "OK, /usr/include/stdio.h copied successfully to stdio.h\n";
const std::string kCopyError = "ERROR, unable to copy /usr/include/stdio.h to stdio.h\n";
constexpr uint64_t kStdioSize = 30762;

std::string Detected(const std::string& name) { return name + " is a ReiserFS partition\n"; }

// The names come out in the order given; an empty list leaves just the heading, as when the root
// does not open.
std::string Listing(const std::vector<std::string>& names) {
  std::string text = "*** Listing of \"/\":\n";
  for (const std::string& name : names) text += name + "\n";
  return text;
}

// A partition with the three things the demo looks at; `stdio` describes
// "/usr/include/stdio.h".
ScriptBuilder Standard(const FileShape& stdio = {.pattern = kStdioSize}) {
  ScriptBuilder s;
  // /etc is added before /usr, and the listing expected in kStandardHead relies on that order.
  s.Partition("sda1").Dir("/etc").Data("/etc/fstab", kFstab).Dir("/usr").Dir("/usr/include");
  s.File("/usr/include/stdio.h", stdio);
  return s;
}

// Built from the constants above when the program starts, so it has to stay below them in the
// file.
const std::string kStandardHead = Detected("sda1") + Listing({".", "..", "etc", "usr"}) + kFstabHeading + kFstab;

std::string LocalFile(const FakeSession& session) { return pelidor::test::ReadWholeFile(session.Work("stdio.h")); }

void WriteLocal(const FakeSession& session, const std::string& bytes) {
  // The temporary stream closes at the end of the statement, so the bytes are on disk before the
  // demo starts.
  std::ofstream(session.Work("stdio.h"), std::ios::binary) << bytes;
}

// One run of the demo. prepare acts on the working folder before the start, check looks at the
// folder and the call log afterwards, and either may be left empty.
struct DemoCase {
  std::string name;
  ScriptBuilder script;
  std::string expected;  // standard output, byte for byte
  std::function<void(const FakeSession&)> prepare = {};
  std::function<void(const FakeSession&, const CallLog&)> check = {};
  std::vector<std::string> args = {};
};

std::vector<DemoCase> Cases() {
  // The demo keeps a name in 512 bytes with its closing NUL: 511 characters are the most that fit,
  // while 512 and 600 are both too long.
  const std::string name600(600, 'n');
  const std::string name511(511, 'k');
  const std::string name512(512, 'x');
  std::vector<DemoCase> cases;

  // Detection and the partition.
  cases.push_back({"NoPartition", ScriptBuilder(), "", {}, [](const FakeSession&, const CallLog& log) {
                     // Nothing detected means nothing printed and no instance asked for.
                     EXPECT_EQ(log.Count("create"), 0u);
                   }});
  {
    ScriptBuilder s;
    s.Partition("/dev/sdb1").Partition("/dev/sdc1");
    // Both names are announced, but only the first is opened. The arguments change nothing, not
    // even "--help".
    cases.push_back({"TwoPartitionsFirstOpenedArgumentsIgnored", s,
                     Detected("/dev/sdb1") + Detected("/dev/sdc1") + Listing({".", ".."}) + kFstabHeading +
                         kFstabMissing + kCopyError,
                     {},
                     [](const FakeSession&, const CallLog& log) {
                       EXPECT_EQ(log.Values("create", "name"), std::vector<std::string>{"/dev/sdb1"});
                     },
                     {"--help", "/usr/include/stdio.h"}});
  }
  {
    ScriptBuilder s;
    // An empty name is announced like any other, which leaves a line starting with a blank, but it
    // does not count as found: the next one is opened.
    s.Partition("").Partition("img:2");
    cases.push_back({"EmptyNameThenReal", s,
                     " is a ReiserFS partition\n" + Detected("img:2") + Listing({".", ".."}) + kFstabHeading +
                         kFstabMissing + kCopyError,
                     {}, [](const FakeSession&, const CallLog& log) {
                       EXPECT_EQ(log.Values("create", "name"), std::vector<std::string>{"img:2"});
                     }});
  }
  {
    ScriptBuilder s;
    // The long name is printed in full and not kept, so the short one after it takes the place of
    // the first partition.
    s.Partition(name600).Partition("short");
    cases.push_back({"OverlongNameNotKept", s,
                     Detected(name600) + Detected("short") + Listing({".", ".."}) + kFstabHeading + kFstabMissing +
                         kCopyError,
                     {}, [](const FakeSession&, const CallLog& log) {
                       EXPECT_EQ(log.Values("create", "name"), std::vector<std::string>{"short"});
                     }});
  }
  {
    ScriptBuilder s;
    // 511 characters and the NUL fill the 512 bytes exactly.
    s.Partition(name511);
    cases.push_back({"LongestNameThatFitsIsKept", s,
                     Detected(name511) + Listing({".", ".."}) + kFstabHeading + kFstabMissing + kCopyError, {},
                     [name511](const FakeSession&, const CallLog& log) {
                       EXPECT_EQ(log.Values("create", "name"), std::vector<std::string>{name511});
                     }});
  }
  {
    ScriptBuilder s;
    // One character more leaves no room for the NUL. The name is still printed, but with no
    // partition kept the run ends there, without an error line.
    s.Partition(name512);
    cases.push_back({"NameOfBufferSizeLeavesNoPartition", s, Detected(name512), {},
                     [](const FakeSession&, const CallLog& log) { EXPECT_EQ(log.Count("create"), 0u); }});
  }
  {
    ScriptBuilder s;
    s.Partition("bad").Partition("good").Refuse("bad");
    // The first name was kept and is refused. The demo reports it and stops; it does not go on to
    // "good".
    cases.push_back({"PartitionFailsToOpen", s,
                     Detected("bad") + Detected("good") + "ERROR, unable to open partition bad\n", {},
                     [](const FakeSession& session, const CallLog& log) {
                       // No step may touch the library after the refusal. Nothing was created, so
                       // there is nothing to release, and the local file is not even begun.
                       EXPECT_EQ(log.Count("diropen") + log.Count("fileopen") + log.Count("extract"), 0u);
                       EXPECT_EQ(log.Count("release"), 0u);
                       EXPECT_FALSE(std::filesystem::exists(session.Work("stdio.h")));
                     }});
  }

  // The listing.
  {
    ScriptBuilder s = Standard();
    // Neither sorted nor filtered: a fifo, a hidden folder and a link are listed by name just like
    // files, in the order they were added.
    s.Data("/zeta", "z").Entry("/a fifo", kModeFifo).Dir("/.hidden").Entry("/link", kModeSymlink, 9);
    s.Data(std::string("/").append(255, 'L'), "");
    cases.push_back({"RootListingInLibraryOrder", s,
                     Detected("sda1") +
                         Listing({".", "..", "etc", "usr", "zeta", "a fifo", ".hidden", "link", std::string(255, 'L')}) +
                         kFstabHeading + kFstab + kCopyOk});
  }
  {
    ScriptBuilder s = Standard();
    s.Data(std::string("/").append(300, 'W'), "x");  // fills all 260 bytes of the name, no NUL
    // Of the 260 bytes the last is given up for the terminator, so 259 letters are printed.
    cases.push_back({"NameFillingTheWholeFieldIsCut", s,
                     Detected("sda1") + Listing({".", "..", "etc", "usr", std::string(259, 'W')}) + kFstabHeading +
                         kFstab + kCopyOk});
  }
  {
    ScriptBuilder s = Standard();
    // Makes opening the root fail. The heading stands alone without an error line, and the two
    // later steps still run.
    s.Dir("/", false);
    cases.push_back({"RootFailsToOpen", s, Detected("sda1") + Listing({}) + kFstabHeading + kFstab + kCopyOk});
  }

  // The fstab dump.
  {
    ScriptBuilder s;
    s.Partition("sda1").Dir("/usr").Dir("/usr/include").File("/usr/include/stdio.h", {.pattern = 10});
    // The error has no newline, so the success message of the copy comes right behind it on the
    // same line.
    cases.push_back({"FstabMissingErrorRunsOnToTheNextLine", s,
                     Detected("sda1") + Listing({".", "..", "usr"}) + kFstabHeading + kFstabMissing + kCopyOk});
  }
  {
    ScriptBuilder s;
    s.Partition("sda1").Dir("/etc").Data("/etc/fstab", "");
    // The heading is followed at once by the copy error, as an empty file adds nothing and this
    // partition has no stdio.h.
    cases.push_back({"EmptyFstab", s, Detected("sda1") + Listing({".", "..", "etc"}) + kFstabHeading + kCopyError, {},
                     [](const FakeSession&, const CallLog& log) {
                       // A single read that delivers 0 ends the dump.
                       EXPECT_EQ(log.Values("fileread", "count"), std::vector<std::string>{"0"});
                     }});
  }
  for (const uint32_t chunk : {3000u, 0u}) {
    ScriptBuilder s;
    s.Partition("sda1").Dir("/etc");
    FileShape fstab{.pattern = 25000};
    // 0 stands for leaving the chunk at its default, not for reads of no bytes.
    if (chunk != 0) fstab.chunk = chunk;
    s.File("/etc/fstab", fstab);
    // In chunks of 3000 there are 8 full reads, one of 1000 and the last of 0, so 25000 / 3000 + 2
    // = 10. In full reads it is 10239 + 10239 + 4522, then 0, so 4. The + 2 holds only because
    // 3000 does not divide 25000.
    const std::size_t reads = chunk != 0 ? 25000 / chunk + 2 : 4;  // the last one delivers 0
    // The pattern contains NUL bytes, so this passes only if the dump goes by the count of each
    // read and does not stop at the first NUL.
    cases.push_back({chunk != 0 ? "LongFstabWithNulsInShortReads" : "LongFstabInFullReads", s,
                     Detected("sda1") + Listing({".", "..", "etc"}) + kFstabHeading + PatternBytes(25000) + kCopyError,
                     {}, [reads](const FakeSession&, const CallLog& log) {
                       EXPECT_EQ(log.Count("fileread"), reads);
                       // The same capacity is asked for each time, even after a short read.
                       for (const std::string& capacity : log.Values("fileread", "capacity")) EXPECT_EQ(capacity, "10239");
                     }});
  }

  // The copy to "stdio.h".
  cases.push_back({"CopySucceeds", Standard(), kStandardHead + kCopyOk, {},
                   [](const FakeSession& session, const CallLog& log) {
                     EXPECT_EQ(LocalFile(session), PatternBytes(kStdioSize));
                     // The sink is asked once, and it agrees.
                     EXPECT_EQ(log.Values("accept", "answer"), std::vector<std::string>{"1"});
                   }});
  // The failure at 10000 bytes falls inside the third chunk of 4096, between 8192 and 12288. What
  // was written before it is left in place, though the copy is reported as failed.
  cases.push_back({"LibraryFailsMidCopyPartialBytesStay",
                   Standard({.pattern = kStdioSize, .chunk = 4096, .extractFailsAfter = 10000}),
                   kStandardHead + kCopyError, {},
                   [](const FakeSession& session, const CallLog&) {
                     EXPECT_EQ(LocalFile(session), PatternBytes(10000));
                   }});
  // 50000 old bytes against 100 new ones: if the file were not cut on opening, a tail of X would
  // follow the copy.
  cases.push_back({"ExistingLongerLocalFileIsCut", Standard({.pattern = 100}), kStandardHead + kCopyOk,
                   [](const FakeSession& session) { WriteLocal(session, std::string(50000, 'X')); },
                   [](const FakeSession& session, const CallLog&) { EXPECT_EQ(LocalFile(session), PatternBytes(100)); }});
  // The library fails before the first byte, yet the old content is gone, because the file is cut
  // before anything is copied.
  cases.push_back({"ExistingLocalFileIsCutEvenWhenTheCopyFails", Standard({.pattern = 100, .extractFailsAfter = 0}),
                   kStandardHead + kCopyError,
                   [](const FakeSession& session) { WriteLocal(session, std::string(50000, 'X')); },
                   [](const FakeSession& session, const CallLog&) { EXPECT_EQ(LocalFile(session), ""); }});
  // A folder of that name cannot be opened for writing. The copy fails and the folder stays empty.
  cases.push_back({"LocalPathIsADirectory", Standard(), kStandardHead + kCopyError,
                   [](const FakeSession& session) { ASSERT_EQ(::mkdir(session.Work("stdio.h").c_str(), 0755), 0); },
                   [](const FakeSession& session, const CallLog& log) {
                     EXPECT_TRUE(std::filesystem::is_empty(session.Work("stdio.h")));
                     // The size is still accepted, so the answer alone does not tell whether the
                     // copy will succeed.
                     EXPECT_EQ(log.Values("accept", "answer"), std::vector<std::string>{"1"});
                   }});
  // A damaged size of 2^60 bytes: refused before the first write, since no
  // local disk holds it (copying it would fill the disk and never end).
  cases.push_back({"SizeBeyondTheLocalFreeSpaceIsRefusedAtOnce", Standard({.zeros = uint64_t{1} << 60}),
                   kStandardHead + kCopyError, {},
                   [](const FakeSession& session, const CallLog& log) {
                     EXPECT_EQ(log.Values("accept", "answer"), std::vector<std::string>{"0"});
                     EXPECT_EQ(log.Count("write"), 0u);
                     // The local file exists but is empty: it was created before the size was
                     // refused.
                     EXPECT_EQ(LocalFile(session), "");
                   }});
  // A small copy fits the stream's buffer and fails only at the flush; a
  // large one fails in a write.
  for (const uint64_t size : {100ull, 1ull << 20}) {
    cases.push_back({size == 100 ? "FullDiskFoundByTheFlush" : "FullDiskFoundByAWrite", Standard({.pattern = size}),
                     kStandardHead + kCopyError, [](const FakeSession& session) {
                       // /dev/full can be opened, but writing to it fails for lack of space; the
                       // link makes "stdio.h" lead there.
                       ASSERT_EQ(::symlink("/dev/full", session.Work("stdio.h").c_str()), 0);
                     }});
  }
  return cases;
}

// Shows the case's name in a failure instead of the raw bytes of the struct.
void PrintTo(const DemoCase& c, std::ostream* os) { *os << c.name; }

class DemoRun : public testing::TestWithParam<DemoCase> {};

TEST_P(DemoRun, PrintsExactlyAndKeepsHandleDiscipline) {
  const DemoCase& c = GetParam();
  FakeSession session(c.script);
  // Has to come before the run, since the demo must find the folder already prepared.
  if (c.prepare) c.prepare(session);
  const RunResult run = session.Run(PELIDOR_DEMO_PROGRAM, Stdin::DevNull, c.args);
  // The demo ends with 0 in each of the cases, also when a step failed; errors show only in its
  // output.
  EXPECT_EQ(run.status, 0);
  // Compared as whole strings, so NUL bytes in the fstab dump count as well.
  EXPECT_EQ(run.out, c.expected);
  // Error messages are expected on standard output, never here.
  EXPECT_EQ(run.err, "");
  const CallLog log = session.Log();
  // Stops the test, because front() below must not be called on an empty log.
  ASSERT_FALSE(log.Calls().empty()) << "the fake library was not the one loaded";
  EXPECT_EQ(log.Calls().front().op, "autodetect");
  EXPECT_EQ(log.Calls().front().Get("reserved"), "0");
  // Asked of each case, so the paths that end in an error have to keep the rules for handles too.
  EXPECT_EQ(log.DisciplineProblems(), std::vector<std::string>{});
  if (c.check) c.check(session, log);
}

// The names become test names as they are, so each must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Cases, DemoRun, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<DemoCase>& info) { return info.param.name; });

}  // namespace
}  // namespace pelidor::fake
