// Runs the pelidor program for a test, as a user would: its own process,
// standard output and standard error captured apart.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace pelidor::test {

struct ToolRun {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

// `env` is added to this process's environment; PELIDOR_DISKS is empty
// unless it sets it, so no run scans the machine's disks. Killed after
// `timeoutSeconds`.
ToolRun RunTool(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {},
                int timeoutSeconds = 300);

// The same with standard error on a pseudo-terminal, and standard output
// too when `outputToo` (else captured as above); everything the terminal
// showed comes back in `err`. COLUMNS in `env` also sets the terminal's width.
ToolRun RunToolOnTerminal(const std::vector<std::string>& args, bool outputToo = false,
                          const std::map<std::string, std::string>& env = {}, int timeoutSeconds = 300);

}  // namespace pelidor::test
