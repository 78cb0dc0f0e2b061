/*
 * Reads a log of calls line by line into records, then answers queries over them by operation
 * name. Lines that don't parse are kept apart, and DisciplineProblems reports them along with
 * logged errors and a mismatch between instances created and released. An empty result from it
 * means none of these was found.
 */
#include "call_log.h"

#include <fstream>

namespace pelidor::fake {

// A file that can't be opened yields an empty log, just as an empty file does.
CallLog CallLog::Read(const std::string& path) {
  CallLog log;
  std::ifstream in(path, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    if (auto record = ParseRecord(line)) log.calls_.push_back(std::move(*record));
    else log.unreadable_.push_back(line);
  }
  return log;
}

std::vector<Record> CallLog::Calls(const std::string& op) const {
  std::vector<Record> out;
  for (const Record& r : calls_) {
    if (r.op == op) out.push_back(r);
  }
  return out;
}

std::vector<std::string> CallLog::Values(const std::string& op, const std::string& key) const {
  std::vector<std::string> out;
  for (const Record& r : calls_) {
    if (r.op == op) out.push_back(r.Get(key));
  }
  return out;
}

std::vector<std::string> CallLog::DisciplineProblems() const {
  std::vector<std::string> problems;
  for (const std::string& line : unreadable_) problems.push_back("unreadable log line: " + line);
  // The fake itself logs the misuse it sees: bad or twice-closed handles,
  // calls after Release (a second Release too), handles left open at
  // Release, instances never released.
  for (const Record& r : calls_) {
    if (r.op == "error") problems.push_back(r.Get("what"));
  }
  // Counts just the creations that succeeded and compares totals, not individual instances: 2
  // created and 1 released is one problem.
  std::size_t created = 0;
  for (const Record& r : calls_) {
    if (r.op == "create" && r.Get("result") == "ok") ++created;
  }
  const std::size_t released = Count("release");
  if (released != created) {
    problems.push_back(std::to_string(created) + " instance(s) created, " + std::to_string(released) + " released");
  }
  return problems;
}

}  // namespace pelidor::fake
