// Reading the fake library's call log in tests.
#pragma once

#include <string>
#include <vector>

#include "codec.h"

namespace pelidor::fake {

class CallLog {
 public:
  static CallLog Read(const std::string& path);

  const std::vector<Record>& Calls() const { return calls_; }
  std::vector<Record> Calls(const std::string& op) const;
  std::size_t Count(const std::string& op) const { return Calls(op).size(); }
  // The values of one field over every call of `op`, in order.
  std::vector<std::string> Values(const std::string& op, const std::string& key) const;

  // What went wrong with the handles and the instance, one text each; empty
  // when the caller kept the rules: every opened handle closed exactly once,
  // no failed handle closed, no call after Release, and, for each instance
  // created, one Release as the last call on it.
  std::vector<std::string> DisciplineProblems() const;

 private:
  std::vector<Record> calls_;
  std::vector<std::string> unreadable_;
};

}  // namespace pelidor::fake
