// pelidor plan: the areas of a failing disk to rescue first, as a domain
// mapfile for ddrescue, and on standard error whether another round can
// add more.
#include <string>

#include "commands.h"
#include "disk/open.h"
#include "messages.h"
#include "output.h"
#include "rescue/rescue_plan.h"

namespace pelidor::tool {

int RunPlan(const PlanOptions& options, const Operands& operands) {
  PlanRequest request;
  // As the synopsis reads: the PATHs of --what, then NAME last.
  request.name = operands.back();
  if (!ChooseMapfile(options.mapfile, request.mapfile)) return kFailed;
  request.options = VolumeOptions::FromEnvironment();
  // --what names the scope, or one file or directory to add.
  const std::string what = options.what.value_or("metadata");
  if (what == "used") {
    request.scope = PlanScope::Used;
  } else if (what != "metadata") {
    if (what.empty() || what[0] != '/') {
      Complain("plan", UnknownPlanScope(what));
      return kUsage;
    }
    request.paths.push_back(what);
  }
  request.paths.insert(request.paths.end(), operands.begin(), operands.end() - 1);
  std::string error;
  Result<RescuePlan> plan = PlanRescue(request, &error);
  if (!plan) {
    Complain(error.empty() ? request.name + ": " + DiskErrorText(plan.error()) : error);
    return kFailed;
  }
  if (!Out(DomainMapfile(*plan))) return kFailed;
  for (const std::string& note : plan->notes) Complain(note);
  return kDone;
}

}  // namespace pelidor::tool
