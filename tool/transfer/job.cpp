/*
 * Runs a copy or tar job around the caller's work: opens the source, shows progress, prints the
 * summary and turns the outcome into an exit status. The source from OpenJobSource has to outlive
 * RunJob, which asks its volume again after the work. The other functions serve the work itself,
 * listing a file's stretches, reading them in chunks and splitting a chunk into runs to write.
 */
#include "transfer/job.h"

#include <algorithm>
#include <cstring>

#include "commands.h"
#include "transfer/interrupt.h"
#include "disk/open.h"
#include "disk/walk.h"
#include "messages.h"
#include "output.h"

namespace pelidor::tool {

std::optional<JobSource> OpenJobSource(const TransferOptions& options, const Operands& operands) {
  JobSource source;
  source.opened = OpenNamed(operands[0], options, options.salvage);
  if (!source.opened) return std::nullopt;
  source.path = PathOperand(operands);
  auto start = LookupOrComplain(*source.opened->volume, source.path);
  if (!start) return std::nullopt;
  source.start = *start;
  return source;
}

int RunJob(const TransferOptions& options, const JobSource& source, const std::function<void(Report&, Progress&)>& work, const char* verb, const std::string& where,
           const std::function<void()>& interrupted) {
  const bool quiet = options.quiet;
  const bool showProgress = !quiet && (options.progress || IsTerminal(2));
  // Counting walks the tree, so it is left out when no line will be drawn.
  Progress progress(showProgress, showProgress ? CountTree(*source.opened->volume, source.path, source.start) : Totals{});
  Report report;
  work(report, progress);
  progress.Finish();
  // Finish has cleared the status line, so a message from the callback starts on a clean one.
  if (Interrupted()) {
    report.stopped = true;
    interrupted();
  }
  report.Print(verb, where, quiet);
  const bool damaged = std::any_of(report.failed.begin(), report.failed.end(),
                                   [](const auto& failure) { return IsTreeDamage(failure.second); });
  if (damaged && !source.opened->volume->Salvage().active) Complain(kSalvageAfterJob);
  // The tree read is not the one the kernel would mount: what the journal
  // holds (a file deleted, files written before the crash) is not in it.
  const bool fellBack = source.opened->volume->Replay().fellBack;
  if (fellBack)
    Complain(kNotReplayed);
  // The signal's status wins even when files failed too.
  if (Interrupted()) return InterruptedStatus();
  return report.failed.empty() && !report.namesDamaged && !report.stopped && !fellBack ? kDone : kFailed;
}

namespace {

// If the bytes equal themselves shifted by one, each equals the next, so a zero first byte makes
// all of them zero. The n == 0 test keeps n - 1 from wrapping.
bool AllZero(const uint8_t* p, size_t n) { return n == 0 || (p[0] == 0 && std::memcmp(p, p + 1, n - 1) == 0); }

}  // namespace

bool ForEachDataRun(const uint8_t* data, size_t length, bool holes,
                    const std::function<bool(size_t at, size_t length)>& write) {
  // For 10000 bytes the pieces are 4096, 4096 and 1808; if only the middle one is zeros, write
  // gets (0, 4096) and (8192, 1808).
  const auto piece = [&](size_t at) { return std::min(kHolePiece, length - at); };
  for (size_t at = 0; at < length;) {
    if (holes && AllZero(data + at, piece(at))) {
      at += piece(at);
      continue;
    }
    // One write for the run of pieces that hold data.
    size_t end = at + piece(at);
    while (end < length && !(holes && AllZero(data + end, piece(end)))) end += piece(end);
    if (!write(at, end - at)) return false;
    at = end;
  }
  return true;
}

bool CopyStretches(const Volume& volume, const ObjectStat& file, Stretches& stretches, std::string& problem) {
  const Status listed = ListStretches(volume, file, stretches);
  // Asked before the listing's own result, so an interrupt is not reported as damage.
  if (Interrupted()) return problem = kPartialRemoved, false;
  if (!listed) return problem = InItems(listed.error()), false;
  return true;
}

std::string ReadStopText(const ChunkStop& stop) {
  return stop.why == ChunkStop::Why::EndedEarly ? FileEndsAt(stop.offset) : AtByte(stop.error, stop.offset);
}

bool ReadStretches(ChunkedReader& reader, const ObjectStat& file, const Stretches& stretches,
                   const ChunkedReader::Take& take, std::string& problem) {
  const std::optional<ChunkStop> stop = reader.Read(file, stretches, take);
  if (!stop) return true;
  // After Refused, problem stays as take left it.
  if (stop->why == ChunkStop::Why::Interrupted) problem = kPartialRemoved;
  else if (stop->why != ChunkStop::Why::Refused) problem = ReadStopText(*stop);
  return false;
}

}  // namespace pelidor::tool
