// What every run of the verification pass must show in the fake's call log.
#pragma once

#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

#include "call_log.h"

namespace pelidor::fake {

inline void ExpectWellBehavedPass(const CallLog& log) {
  EXPECT_EQ(log.DisciplineProblems(), std::vector<std::string>{});
  for (const std::string& capacity : log.Values("fileread", "capacity")) EXPECT_EQ(capacity, "62914560");
  // Depth first: a subdirectory is opened right after its parent delivered
  // its entry, before the parent is asked for the next one.
  std::map<std::string, std::string> pathOfHandle;
  const Record* lastNext = nullptr;
  for (const Record& call : log.Calls()) {
    if (call.op == "dirnext") lastNext = &call;
    if (call.op != "diropen") continue;
    const std::string path = call.Get("path");
    const std::size_t slash = path.rfind('/');
    EXPECT_NE(path.substr(slash + 1), ".") << path;
    EXPECT_NE(path.substr(slash + 1), "..") << path;
    if (!path.empty()) {
      ASSERT_NE(lastNext, nullptr) << path;
      EXPECT_EQ(pathOfHandle[lastNext->Get("handle")], path.substr(0, slash)) << path;
      EXPECT_EQ(lastNext->Get("result"), "1") << path;
    }
    pathOfHandle[call.Get("handle")] = path;
  }
}

}  // namespace pelidor::fake
