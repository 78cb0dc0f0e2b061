/*
 * Each call becomes one encoded line at the end of the log, and a caller's misuse is the same kind
 * of line with the op "error".
 */
#include "call_log_writer.h"

#include <cstdio>
#include <cstdlib>

#include "codec.h"

namespace pelidor::fake {

void LogCall(std::string_view op, const std::vector<std::pair<std::string, std::string>>& fields) {
  const char* path = std::getenv("PELIDOR_FAKE_LOG");
  if (path == nullptr || path[0] == '\0') return;
  std::FILE* log = std::fopen(path, "a");
  // A log that cannot be opened loses the record silently.
  if (log == nullptr) return;
  const std::string line = FormatRecord(op, fields) + "\n";
  std::fwrite(line.data(), 1, line.size(), log);
  std::fclose(log);
}

void LogViolation(const std::string& what) { LogCall("error", {{"what", what}}); }

}  // namespace pelidor::fake
