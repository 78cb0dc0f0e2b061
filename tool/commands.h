// One handler per command (the table in commands.cpp names them); each
// returns the exit status.
#pragma once

#include "options.h"

namespace pelidor::tool {

inline constexpr int kDone = 0, kFailed = 1, kUsage = 2;

int RunList(const ListOptions& options, const Operands& operands);
int RunLs(const LsOptions& options, const Operands& operands);
int RunStat(const ReadOptions& options, const Operands& operands);
int RunCat(const ReadOptions& options, const Operands& operands);
int RunReadlink(const ReadOptions& options, const Operands& operands);
int RunCopy(const CopyOptions& options, const Operands& operands);
int RunTar(const TarOptions& options, const Operands& operands);
int RunDamage(const DamageOptions& options, const Operands& operands);
int RunPlan(const PlanOptions& options, const Operands& operands);

}  // namespace pelidor::tool
