// The pauses of pelidor-verify, stepped one character at a time through a
// pipe: each pause must hold the pass until exactly one character arrives.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "fake_session.h"
#include "verify_checks.h"

namespace pelidor::fake {
namespace {

const std::string kHead = "sda1 is a ReiserFS partition\nWalkTreeRecursive()\n";

struct PauseCase {
  std::string name;
  ScriptBuilder script;
  // What the program prints before each pause, then (last) after the final one.
  std::vector<std::string> stages;
};

void PrintTo(const PauseCase& c, std::ostream* os) { *os << c.name; }

std::vector<PauseCase> Cases() {
  const std::string failedA = "ERROR, unable to open file /a <----------\n";
  std::vector<PauseCase> cases;
  {
    ScriptBuilder s;
    s.Partition("sda1").File("/a", {.data = std::string(20, 'a'), .listedSize = 10});
    s.File("/b", {.data = std::string(20, 'b'), .listedSize = 30}).Data("/c", "c");
    cases.push_back({"OneAfterEachSizeMismatch", s,
                     {kHead + "/a (10 bytes)\nERROR, size mismatch: expected 10, got 20\n",
                      "/b (30 bytes)\nERROR, size mismatch: expected 30, got 20\n", "/c (1 bytes)\n"}});
  }
  {
    ScriptBuilder s;
    s.Partition("sda1").File("/a", {.data = "a", .openFail = "always"}).Data("/b", "b");
    cases.push_back({"OneForEachFailedOpeningAfterAllRetries", s,
                     {kHead + "/a (1 bytes)\n" + failedA + failedA + failedA, "", "", "/b (1 bytes)\n"}});
  }
  {
    // The retry that opens is read and checked (with its own pause) before
    // the failed opening's pause.
    ScriptBuilder s;
    s.Partition("sda1").File("/a", {.data = "aa", .listedSize = 1, .openFail = "1"}).Data("/b", "b");
    cases.push_back({"RetryThatOpensComesBeforeThePause", s,
                     {kHead + "/a (1 bytes)\n" + failedA + "ERROR, size mismatch: expected 1, got 2\n", "",
                      "/b (1 bytes)\n"}});
  }
  return cases;
}

class VerifyPause : public testing::TestWithParam<PauseCase> {};

TEST_P(VerifyPause, HoldsUntilOneCharacterArrives) {
  const PauseCase& c = GetParam();
  FakeSession session(c.script);
  auto child = session.Start(PELIDOR_VERIFY_PROGRAM);
  for (std::size_t stage = 0; stage + 1 < c.stages.size(); ++stage) {
    EXPECT_EQ(child->UntilPause(), c.stages[stage]) << "before pause " << stage + 1;
    ASSERT_FALSE(child->Ended()) << "no pause " << stage + 1;
    child->Type("x");
  }
  EXPECT_EQ(child->UntilPause(), c.stages.back());
  EXPECT_TRUE(child->Ended()) << "it paused once too often";
  const RunResult run = child->Finish();
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "");
  ExpectWellBehavedPass(session.Log());
}

INSTANTIATE_TEST_SUITE_P(Cases, VerifyPause, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<PauseCase>& info) { return info.param.name; });

}  // namespace
}  // namespace pelidor::fake
