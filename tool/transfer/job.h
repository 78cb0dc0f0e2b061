// The frame copy and tar share: the status line, the walk, the end.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "command_line.h"
#include "fs/volume.h"
#include "disk/open.h"
#include "transfer/progress.h"

namespace pelidor::tool {

// What a job reads: partition NAME (the first operand), opened, and PATH
// (the second; / when there is none) looked up. nullopt after a message.
struct JobSource {
  std::unique_ptr<Opened> opened;
  std::string path;
  ObjectStat start;
};
std::optional<JobSource> OpenJobSource(const CommandLine& line);

// Counts the source's tree first when the status line is drawn (a terminal on
// standard error, or --progress; never with -q), runs `work`, then prints
// the summary ("VERB N files ... WHERE"). `interrupted` runs after Ctrl-C.
// The exit status: 0 when nothing failed and the work ran to its end.
int RunJob(const CommandLine& line, const JobSource& source, const std::function<void(Report&, Progress&)>& work, const char* verb, const std::string& where,
           const std::function<void()>& interrupted);

// A run of zeros that may stay a hole in the copy.
inline bool AllZero(const uint8_t* p, size_t n) { return n == 0 || (p[0] == 0 && std::memcmp(p, p + 1, n - 1) == 0); }

}  // namespace pelidor::tool
