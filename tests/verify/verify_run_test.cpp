// pelidor-verify against the scripted fake library, standard input at its
// end: the exact trace, the exit status and the calls it made.
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "fake_session.h"
#include "verify_checks.h"

namespace pelidor::fake {
namespace {

const std::string kDetected = "sda1 is a ReiserFS partition\n";
// The root is walked under an empty path, hence nothing between the parentheses.
const std::string kRoot = "WalkTreeRecursive()\n";

std::string Walk(const std::string& path) { return "WalkTreeRecursive(" + path + ")\n"; }
// The size is text, not a number, so that a case can expect "-1" for a huge one.
std::string Sized(const std::string& path, const std::string& size) { return path + " (" + size + " bytes)\n"; }

ScriptBuilder Partition() {
  ScriptBuilder s;
  s.Partition("sda1");
  return s;
}

// One scripted library and what the program must make of it. The status is 0 for a pass without
// errors, 1 as soon as something failed, however often, and 2 when there was no partition to
// check.
struct VerifyCase {
  std::string name;
  ScriptBuilder script;
  std::string expected;  // standard output, byte for byte
  int status;
  std::function<void(const CallLog&)> check = {};
  Stdin input = Stdin::DevNull;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in place of the struct's
// raw bytes.
void PrintTo(const VerifyCase& c, std::ostream* os) { *os << c.name; }

std::vector<VerifyCase> Cases() {
  std::vector<VerifyCase> cases;
  {
    ScriptBuilder s = Partition();
    s.Dir("/etc").Data("/etc/fstab", "proc /proc proc 0 0\n").Data("/etc/hostname", "box\n");
    s.Dir("/usr").Dir("/usr/include").File("/usr/include/stdio.h", {.pattern = 30762});
    // /README comes last because the walk follows the order of the listing: sorted by name it
    // would stand before /etc.
    s.Dir("/var").Dir("/var/log").Data("/README", "hi\n");
    cases.push_back({"SmallTreeInWalkOrder", s,
                     kDetected + kRoot + Walk("/etc") + Sized("/etc/fstab", "20") + Sized("/etc/hostname", "4") +
                         Walk("/usr") + Walk("/usr/include") + Sized("/usr/include/stdio.h", "30762") + Walk("/var") +
                         Walk("/var/log") + Sized("/README", "3"),
                     0, [](const CallLog& log) {
                       EXPECT_EQ(log.Values("fileopen", "path"),
                                 (std::vector<std::string>{"/etc/fstab", "/etc/hostname", "/usr/include/stdio.h", "/README"}));
                     }});
  }
  {
    ScriptBuilder s = Partition();
    s.Data("/empty", "");
    // The single read that returns 0 is also the one that finds the end, so a size of 0 is
    // confirmed by reading and not taken from the listing.
    cases.push_back({"EmptyFileOneReadNoFurtherLine", s, kDetected + kRoot + Sized("/empty", "0"), 0,
                     [](const CallLog& log) { EXPECT_EQ(log.Values("fileread", "count"), std::vector<std::string>{"0"}); }});
  }
  {
    ScriptBuilder s = Partition();
    s.Entry("/fifo", kModeFifo).Entry("/tty", kModeCharDevice, 5).Entry("/link", kModeSymlink, 11);
    // Neither a line nor an opening is expected for them, and they do not turn the status into an
    // error.
    cases.push_back({"OtherTypesPassedOverSilently", s, kDetected + kRoot, 0,
                     [](const CallLog& log) { EXPECT_EQ(log.Count("fileopen"), 0u); }});
  }
  {
    ScriptBuilder s = Partition();
    // The first size is one byte over 200 * 1048576. The second prints as -1 because the output is
    // signed, yet it must still compare as larger than the limit. Skipping is no error, so the
    // status stays 0.
    s.File("/big", {.zeros = 0, .listedSize = 209715201}).File("/huge", {.zeros = 0, .listedSize = UINT64_MAX});
    cases.push_back({"LargerThan200MiBSkippedUnopened", s,
                     kDetected + kRoot + Sized("/big", "209715201") + "/big is probably too large to retrieve, skipping it.\n" +
                         Sized("/huge", "-1") + "/huge is probably too large to retrieve, skipping it.\n",
                     0, [](const CallLog& log) { EXPECT_EQ(log.Count("fileopen"), 0u); }});
  }
  {
    ScriptBuilder s = Partition();
    // The limit itself is still allowed: three full buffers make 188743680 bytes, the fourth read
    // brings the remaining 20971520, and a fifth returns 0 to mark the end.
    s.File("/limit", {.zeros = 209715200});
    cases.push_back({"Exactly200MiBIsRead", s, kDetected + kRoot + Sized("/limit", "209715200"), 0,
                     [](const CallLog& log) {
                       EXPECT_EQ(log.Values("fileread", "count"),
                                 (std::vector<std::string>{"62914560", "62914560", "62914560", "20971520", "0"}));
                     }});
  }
  {
    ScriptBuilder s = Partition();
    s.File("/short", {.data = std::string(20, 's'), .listedSize = 30});
    // Delivered in chunks of 7, the 20 bytes need several reads, so the size reported must be the
    // sum over all of them.
    s.File("/long", {.data = std::string(20, 'l'), .listedSize = 10, .chunk = 7});
    cases.push_back({"SizeMismatchEitherWay", s,
                     kDetected + kRoot + Sized("/short", "30") + "ERROR, size mismatch: expected 30, got 20\n" +
                         Sized("/long", "10") + "ERROR, size mismatch: expected 10, got 20\n",
                     1});
  }
  {
    // A library that keeps delivering past the size is cut off, not followed.
    ScriptBuilder s = Partition();
    // The total is tested between reads of 62914560 bytes: after three it is 188743680, still
    // under 200 MiB, and after the fourth 251658240, where reading stops. The mismatch line
    // therefore shows four whole buffers, not the 1000000000 on offer.
    s.File("/endless", {.zeros = 1'000'000'000, .listedSize = 10});
    cases.push_back({"ReadingStopsPast200MiB", s,
                     kDetected + kRoot + Sized("/endless", "10") + "ERROR, size mismatch: expected 10, got 251658240\n", 1});
  }
  {
    ScriptBuilder s = Partition();
    s.File("/bad", {.data = "x", .openFail = "always"}).Data("/good", "ok");
    const std::string failed = "ERROR, unable to open file /bad <----------\n";
    // Each of the three attempts prints its own line. Standard input is at its end here, so the
    // pauses after errors return at once and the walk reaches /good.
    cases.push_back({"FileThatNeverOpensBoundedRetriesThenTheWalkGoesOn", s,
                     kDetected + kRoot + Sized("/bad", "1") + failed + failed + failed + Sized("/good", "2"), 1,
                     [](const CallLog& log) {
                       EXPECT_EQ(log.Values("fileopen", "handle").size(), 4u);  // three for /bad, one for /good
                     }});
  }
  {
    ScriptBuilder s = Partition();
    // The walk line is expected even though the directory does not open, so it is printed before
    // the attempt.
    s.Dir("/locked", false).Data("/after", "a");
    cases.push_back({"DirectoryThatFailsToOpenIsCountedIncomplete", s,
                     kDetected + kRoot + Walk("/locked") + "ERROR, the listing of /locked is incomplete\n" +
                         Sized("/after", "1"),
                     1});
  }
  {
    // What the pass could not check is counted: an unreadable entry (type
    // unknown), listings that ended on damage (the root named "/").
    ScriptBuilder s = Partition();
    s.Dir("/", true, true).Entry("/lost", 0).Dir("/d", true, true).Entry("/d/gone", 0, 99).Data("/d/kept", "k");
    // The incomplete line follows the entries that were still delivered, so /d reports before its
    // parent. The root, walked as an empty path, is named "/" here.
    cases.push_back({"UnreadableEntriesAndIncompleteListingsAreErrors", s,
                     kDetected + kRoot + "ERROR, /lost cannot be read\n" + Walk("/d") + "ERROR, /d/gone cannot be read\n" +
                         Sized("/d/kept", "1") + "ERROR, the listing of /d is incomplete\n" +
                         "ERROR, the listing of / is incomplete\n",
                     1, [](const CallLog& log) { EXPECT_EQ(log.Values("fileopen", "path"), std::vector<std::string>{"/d/kept"}); }});
  }
  {
    const std::string name(259, 'N');
    ScriptBuilder s = Partition();
    s.Dir("/d").Data("/d/" + name, "259");
    // The "3" is the length of the content "259", not of the name. The check takes its copy of the
    // name because it runs long after this block has ended.
    cases.push_back({"NameOf259BytesStillChecked", s, kDetected + kRoot + Walk("/d") + Sized("/d/" + name, "3"), 0,
                     [name](const CallLog& log) {
                       EXPECT_EQ(log.Values("fileopen", "path"), std::vector<std::string>{"/d/" + name});
                     }});
  }
  {
    ScriptBuilder s = Partition();
    // The directory contains itself, so only the depth bound ends the walk.
    s.Dir("/l").Link("/l/l", "/l").Data("/z", "z");
    std::string expected = kDetected + kRoot;
    std::string path;
    // Builds the lines for /l, /l/l and so on down to 1024 levels. Level 1025 gets the error in
    // place of a walk line, and /z shows that the walk then returns to the root and goes on.
    for (unsigned depth = 1; depth <= 1024; ++depth) {
      path += "/l";
      expected += Walk(path);
    }
    expected += "ERROR, " + path + "/l is nested too deeply, skipping it.\n" + Sized("/z", "1");
    cases.push_back({"DirectoryInsideItselfEndsAtTheDepthBound", s, expected, 1});
  }
  {
    ScriptBuilder s = Partition();
    s.Refuse("sda1");
    // A refused create hands out no instance, so there must be nothing to release.
    cases.push_back({"PartitionFailsToOpen", s, kDetected + "ERROR, unable to open partition sda1\n", 1,
                     [](const CallLog& log) { EXPECT_EQ(log.Count("release"), 0u); }});
  }
  cases.push_back({"NoPartition", ScriptBuilder(), "", 2,
                   [](const CallLog& log) { EXPECT_EQ(log.Count("create"), 0u); }});
  {
    ScriptBuilder s;
    // An empty name is still reported as detected, but it gives the pass nothing to open: the same
    // status as no partition, and no create call.
    s.Partition("");
    cases.push_back({"OnlyAnEmptyName", s, " is a ReiserFS partition\n", 2,
                     [](const CallLog& log) { EXPECT_EQ(log.Count("create"), 0u); }});
  }
  {
    // Started with descriptor 0 closed: what a library opens must not land
    // there, and the pause still returns.
    ScriptBuilder s = Partition();
    s.File("/short", {.data = "1", .listedSize = 2});
    cases.push_back({"StartedWithoutStandardInput", s,
                     kDetected + kRoot + Sized("/short", "2") + "ERROR, size mismatch: expected 2, got 1\n", 1,
                     [](const CallLog& log) {
                       // POSIX hands out the lowest free descriptor, so with 0 closed the
                       // library's first open would get 0 unless the program had filled it
                       // beforehand. The pause would then read from the partition.
                       const auto fds = log.Values("create", "fd");
                       ASSERT_EQ(fds.size(), 1u);
                       EXPECT_GT(std::stoi(fds[0]), 0);
                     },
                     Stdin::Closed});
  }
  return cases;
}

class VerifyRun : public testing::TestWithParam<VerifyCase> {};

TEST_P(VerifyRun, PrintsExactlyAndExitsWithItsStatus) {
  const VerifyCase& c = GetParam();
  FakeSession session(c.script);
  const RunResult run = session.Run(PELIDOR_VERIFY_PROGRAM, c.input);
  EXPECT_EQ(run.status, c.status);
  EXPECT_EQ(run.out, c.expected);
  EXPECT_EQ(run.err, "");
  const CallLog log = session.Log();
  // With an empty log the checks for a count of 0 would pass without proving anything, and front()
  // would have no element to return.
  ASSERT_FALSE(log.Calls().empty()) << "the fake library was not the one loaded";
  EXPECT_EQ(log.Calls().front().op, "autodetect");
  ExpectWellBehavedPass(log);
  // Most of the detail sits in these optional checks; calling an empty std::function would throw,
  // hence the test.
  if (c.check) c.check(log);
}

// The case names become part of the test names, so they must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, VerifyRun, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<VerifyCase>& info) { return info.param.name; });

}  // namespace
}  // namespace pelidor::fake
