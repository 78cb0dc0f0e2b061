/*
 * Turns the counters and notes of a SalvageReport into printable lines, one per stage, from the
 * super block through the scan, the tree, the rejections and the index to the placed objects.
 * Lines about damage to the super block and about placed objects appear only when there is
 * something to tell.
 */
#include "salvage/salvage_report.h"

namespace pelidor {
namespace {

std::string N(uint64_t n) { return std::to_string(n); }

}  // namespace

std::vector<std::string> SalvageReportLines(const SalvageReport& r) {
  // Without this an ordinary open, whose counters are all zero, would print like a salvage that
  // found nothing.
  if (!r.active) return {};
  std::vector<std::string> lines;
  if (!r.superBlockNote.empty()) lines.push_back("salvage: the super block is damaged: " + r.superBlockNote);
  lines.push_back("salvage: " + N(r.blocksScanned) + " blocks scanned (" +
                  (r.bitmapsTrusted ? std::string("used blocks only") : "every block: " + r.bitmapNote) + "), " +
                  N(r.journalBlocksSkipped) + " journal blocks skipped, " + N(r.blocksUnreadable) + " unreadable");
  // The survey counts candidates before it rules any out, so those rejected as file data or
  // unresolved are part of this number: of 10 found, 3 and 1 rejected leave 6.
  lines.push_back("salvage: the tree reaches " + N(r.leavesReached) + " leaves (" + N(r.childrenDamaged) +
                  " child pointers damaged); " + N(r.candidates) + " more sound leaves found (" + N(r.candidatesInFreeBlocks) +
                  " in free blocks)");
  lines.push_back("salvage: rejected " + N(r.rejectedAsFileData) + " as file data, " + N(r.rejectedUnresolved) +
                  " pointed at by unresolved leaves, " + N(r.rejectedByTies) + " by ties (tree " + N(r.tiesByTree) +
                  ", used block " + N(r.tiesByUsed) + ", ctime " + N(r.tiesByCtime) + ", block number " +
                  N(r.tiesByBlock) + ")");
  lines.push_back("salvage: " + N(r.leavesIndexed) + " leaves indexed in " + N(r.indexBytes) + " bytes, " +
                  N(r.lostSpans) + " lost key spans (they fail to read)" +
                  (r.incomplete ? std::string(", incomplete: the index reached its cap") : std::string()));
  // lostFoundName is empty when nothing was placed, so the line would end in a bare "/".
  if (r.objectsPlaced != 0)
    lines.push_back("salvage: " + N(r.objectsPlaced) + " objects placed under /" + r.lostFoundName +
                    (r.lostFoundRenamed ? " (the root already holds " + std::string(kLostFoundName) + ")" : ""));
  return lines;
}

}  // namespace pelidor
