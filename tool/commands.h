// One function per command; each returns the exit status.
#pragma once

#include "command_line.h"

namespace pelidor::tool {

inline constexpr int kDone = 0, kFailed = 1, kUsage = 2;

int RunList(const CommandLine& line);
int RunLs(const CommandLine& line);
int RunStat(const CommandLine& line);
int RunCat(const CommandLine& line);
int RunReadlink(const CommandLine& line);
int RunCopy(const CommandLine& line);
int RunTar(const CommandLine& line);
int RunDamage(const CommandLine& line);
int RunPlan(const CommandLine& line);

}  // namespace pelidor::tool
