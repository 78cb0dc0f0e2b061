// Appends one record per library call to the file named by PELIDOR_FAKE_LOG
// (nothing when unset). Each record is written and closed at once, so the
// log is complete even when the caller crashes.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pelidor::fake {

void LogCall(std::string_view op, const std::vector<std::pair<std::string, std::string>>& fields = {});
// A misuse of the interface by the caller: the tests fail on any.
void LogViolation(const std::string& what);

}  // namespace pelidor::fake
