// VerifyWholeTree in the test's own process, for what only a process can
// arrange: its buffer's allocation failing, and the buffer's lifetime.
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "fake_session.h"
#include "partition_detection.h"
#include "verify_checks.h"
#include "verify_pass.h"

namespace pelidor::fake {
namespace {

// Global because the allocator hook is a plain function pointer and can carry no state; the test
// empties it before each pass.
std::vector<std::size_t> requests;

void* FailingAllocator(std::size_t size) {
  requests.push_back(size);
  return nullptr;
}

void* CountingAllocator(std::size_t size) {
  requests.push_back(size);
  return std::malloc(size);
}

struct PassCase {
  std::string name;
  void* (*allocator)(std::size_t);
  ScriptBuilder script;
  std::string expected;
  std::size_t creates;
};

void PrintTo(const PassCase& c, std::ostream* os) { *os << c.name; }

std::vector<PassCase> Cases() {
  ScriptBuilder tree;
  tree.Dir("/etc").Data("/etc/fstab", "x");
  ScriptBuilder refused;
  refused.Refuse("sda1");
  // The last number tells how far the pass got: a failed allocation ends it before the library is
  // asked for an instance (0), while a refused partition has already cost one create call.
  return {
      {"AllocationFails", FailingAllocator, tree, "ERROR, unable to allocate 62914560 bytes\n", 0},
      {"PartitionFailsToOpen", CountingAllocator, refused, "ERROR, unable to open partition sda1\n", 1},
      {"WholeTree", CountingAllocator, tree, "WalkTreeRecursive()\nWalkTreeRecursive(/etc)\n/etc/fstab (1 bytes)\n", 1},
  };
}

class VerifyPass : public testing::TestWithParam<PassCase> {
 protected:
  // The hook and the partition name are globals of this process, so they are reset here or the
  // next test would inherit them.
  void TearDown() override {
    VerifyBufferAllocator = std::malloc;
    std::memset(FirstPartitionName, 0, sizeof FirstPartitionName);
  }
};

TEST_P(VerifyPass, OneBufferForThePassAndOneLinePerFailure) {
  const PassCase& c = GetParam();
  FakeSession session(c.script);
  session.Activate();
  // Stands in for detection, which is why the log must show no autodetect call.
  std::strcpy(FirstPartitionName, "sda1");
  requests.clear();
  VerifyBufferAllocator = c.allocator;
  EXPECT_EQ(CaptureStdout([] { VerifyWholeTree(); }), c.expected);
  // One request of 60 MiB (60 * 1048576) in every case, even when it is refused: no second try
  // with a smaller size.
  EXPECT_EQ(requests, std::vector<std::size_t>{62914560});
  EXPECT_EQ(VerifyBuffer, nullptr);  // given back (the leak check sees the rest)
  // rfind with position 0 asks whether the text starts with the prefix. In these cases an error is
  // the first line or does not occur, so the count is 1 or 0.
  EXPECT_EQ(VerifyErrorLines(), c.expected.rfind("ERROR, ", 0) == 0 ? 1u : 0u);
  const CallLog log = session.Log();
  EXPECT_EQ(log.Count("create"), c.creates);
  EXPECT_EQ(log.Count("autodetect"), 0u);  // the pass runs no detection of its own
  ExpectWellBehavedPass(log);
}

INSTANTIATE_TEST_SUITE_P(Cases, VerifyPass, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<PassCase>& info) { return info.param.name; });

}  // namespace
}  // namespace pelidor::fake
