#include "transfer/job.h"

#include <algorithm>

#include "commands.h"
#include "transfer/interrupt.h"
#include "disk/open.h"
#include "disk/walk.h"
#include "output.h"

namespace pelidor::tool {

std::optional<JobSource> OpenJobSource(const TransferOptions& options, const Operands& operands) {
  JobSource source;
  source.opened = OpenNamed(operands[0], options, options.salvage);
  if (!source.opened) return std::nullopt;
  source.path = operands.size() > 1 ? operands[1] : "/";
  auto start = LookupOrComplain(*source.opened->volume, source.path);
  if (!start) return std::nullopt;
  source.start = *start;
  return source;
}

int RunJob(const TransferOptions& options, const JobSource& source, const std::function<void(Report&, Progress&)>& work, const char* verb, const std::string& where,
           const std::function<void()>& interrupted) {
  const bool quiet = options.quiet;
  const bool showProgress = !quiet && (options.progress || IsTerminal(2));
  Progress progress(showProgress, showProgress ? CountTree(*source.opened->volume, source.path, source.start) : Totals{});
  Report report;
  work(report, progress);
  progress.Finish();
  if (Interrupted()) {
    report.stopped = true;
    interrupted();
  }
  report.Print(verb, where, quiet);
  // Salvage helps where the tree failed to lead to something (a damaged
  // node, listing or stat data), not where a name or a mode is damaged.
  const std::string treeDamage = DiskErrorText(Error::Corrupt);
  const bool damaged = std::any_of(report.failed.begin(), report.failed.end(), [&](const auto& failure) {
    const std::string& why = failure.second;
    return why.rfind(treeDamage, 0) == 0 || why.rfind("listing incomplete", 0) == 0 ||
           why.rfind(kUnreadableStat, 0) == 0;
  });
  if (damaged && !source.opened->volume->Salvage().active)
    Complain("the tree is damaged where these failed; --salvage reads what a read-only scan of the partition finds");
  // The tree read is not the one the kernel would mount: what the journal
  // holds (a file deleted, files written before the crash) is not in it.
  const bool fellBack = source.opened->volume->Replay().fellBack;
  if (fellBack)
    Complain("the journal's transactions could not be replayed: this is the partition as it was last written, "
             "not as it stood at the crash");
  if (Interrupted()) return InterruptedStatus();
  return report.failed.empty() && !report.namesDamaged && !report.stopped && !fellBack ? kDone : kFailed;
}

bool ListStretches(const Volume& volume, const ObjectStat& file, Stretches& stretches, uint64_t& dataBytes,
                   std::string& problem) {
  stretches.clear();
  dataBytes = 0;
  const Status listed = volume.DataExtents(file, [&](uint64_t offset, uint64_t length) {
    stretches.emplace_back(offset, length);
    dataBytes += length;
    return !Interrupted();
  });
  if (Interrupted()) return problem = "interrupted; the partial file was removed", false;
  if (!listed) return problem = DiskErrorText(listed.error()) + " in the file's items", false;
  return true;
}

bool ReadStretches(const Volume& volume, const ObjectStat& file, const Stretches& stretches, std::vector<uint8_t>& buffer,
                   const std::function<bool(uint64_t offset, size_t length)>& take, std::string& problem) {
  for (const auto& [start, length] : stretches) {
    for (uint64_t offset = start; offset < start + length;) {
      if (Interrupted()) return problem = "interrupted; the partial file was removed", false;
      const size_t want = static_cast<size_t>(std::min<uint64_t>(buffer.size(), start + length - offset));
      auto n = volume.ReadFile(file, offset, buffer.data(), want);
      if (!n) return problem = DiskErrorText(n.error()) + " at byte " + std::to_string(offset), false;
      if (*n == 0) return problem = "damaged: the file ends at byte " + std::to_string(offset), false;
      if (!take(offset, *n)) return false;
      offset += *n;
    }
  }
  return true;
}

}  // namespace pelidor::tool
