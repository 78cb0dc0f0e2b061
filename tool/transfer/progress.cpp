/*
 * Counts a tree's files and bytes, draws a status line on standard error against those totals, and
 * prints the closing report. CountTree supplies the totals before a Progress is built; Add and
 * FileDone then advance the counters and redraw through Draw, which limits how often the line
 * changes. Finish has to come before Report::Print, so that the summary does not land on the
 * status line.
 */
#include "transfer/progress.h"

#include <cstdio>
#include <unordered_set>
#include <vector>

#include "disk/walk.h"
#include "output.h"
#include "text.h"
#include "transfer/interrupt.h"

namespace pelidor::tool {
namespace {

struct Counter : TreeVisitor {
  Totals totals;
  std::unordered_set<ObjectKey> linked;
  bool EnterDirectory(const std::string&, const std::string&, const ObjectStat&) override { return true; }
  void LeaveDirectory(const std::string&, const ObjectStat&) override {}
  void Object(const std::string&, const std::string&, const ObjectStat& object) override {
    ++totals.files;
    if (!object.IsRegular()) return;
    // Each name of a hard-linked file counts as a file, but its size is added only at the first: a
    // 10-byte file with two names gives 2 files and 10 bytes.
    if (object.nlink > 1 && !linked.insert(object.key).second) return;
    totals.bytes += object.size;
  }
  void Refused(const std::string&, const std::string&) override {}
  void Renamed(const std::string&, const std::string&, const std::string&) override {}
  // An interrupt ends the count early, leaving partial totals.
  bool Stopped() const override { return Interrupted(); }
};

std::string Duration(double seconds) {
  // Rounded to the nearest second before splitting, so 59.6 gives 1:00 and not 0:60; 3725 gives
  // 1:02:05.
  const auto s = static_cast<long long>(seconds + 0.5);
  char text[32];
  if (s >= 3600) std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
  else std::snprintf(text, sizeof text, "%lld:%02lld", s / 60, s % 60);
  return text;
}

}  // namespace

Totals CountTree(const Volume& volume, const std::string& startPath, const ObjectStat& start) {
  Counter counter;
  Walk(volume, startPath, start, counter);
  return counter.totals;
}

// 1536 gives "1.5 KiB". Division stops at TiB, so larger amounts stay in that unit.
std::string HumanBytes(double bytes) {
  const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  int unit = 0;
  while (bytes >= 1024 && unit < 4) bytes /= 1024, ++unit;
  char text[32];
  std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, units[unit]);
  return text;
}

Progress::Progress(bool enabled, Totals totals)
    : enabled_(enabled), totals_(totals), start_(std::chrono::steady_clock::now()), lastDraw_(start_) {
  // Forced, because lastDraw_ has just been set to the start and the time limit would suppress
  // this draw.
  Draw(true);
}

void Progress::Add(uint64_t bytes) {
  bytes_ += bytes;
  Draw(false);
}

void Progress::FileDone() {
  ++files_;
  Draw(false);
}

void Progress::Draw(bool force) {
  if (!enabled_) return;
  const auto now = std::chrono::steady_clock::now();
  if (!force && now - lastDraw_ < std::chrono::milliseconds(200)) return;
  lastDraw_ = now;
  const double elapsed = std::chrono::duration<double>(now - start_).count();
  const double rate = elapsed > 0 ? static_cast<double>(bytes_) / elapsed : 0;
  // A tree with no bytes to move, such as one of empty files, shows 100% instead of dividing by
  // zero.
  const int percent = totals_.bytes == 0 ? 100 : static_cast<int>(100.0 * static_cast<double>(bytes_) / static_cast<double>(totals_.bytes));
  // The parts, most telling first; those that do not fit the terminal go
  // from the end (a line that wraps would be drawn anew on each line).
  std::vector<std::string> parts = {
      HumanBytes(static_cast<double>(bytes_)) + " of " + HumanBytes(static_cast<double>(totals_.bytes)) + " (" +
          std::to_string(percent) + "%)",
      std::to_string(files_) + " of " + std::to_string(totals_.files) + " files"};
  // The difference is unsigned and would wrap if more bytes were moved than counted, so the
  // estimate is then left out. With 300 MiB left at 2 MiB/s it reads "2:30 left".
  if (rate > 0 && totals_.bytes >= bytes_)
    parts.push_back(Duration(static_cast<double>(totals_.bytes - bytes_) / rate) + " left");
  parts.push_back(HumanBytes(rate) + "/s");
  const size_t columns = TerminalColumns(2);
  std::string line;
  for (size_t i = 0; i < parts.size(); ++i) {
    const std::string longer = i == 0 ? parts[0] : line + ", " + parts[i];
    // Stops at the first part that does not fit, even if a later one is shorter. A width of 0 sets
    // no limit.
    if (i > 0 && columns != 0 && longer.size() >= columns) break;
    line = longer;
  }
  // Only the first part can still be too long here; the cut leaves the last column free.
  if (columns != 0 && line.size() >= columns) line.resize(columns - 1);
  // Returns to the line's start and erases what a longer earlier line left behind.
  std::fprintf(stderr, "\r%s\033[K", line.c_str());
  std::fflush(stderr);
  drawn_ = true;
}

void Progress::Clear() {
  if (!drawn_) return;
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
  drawn_ = false;
  // Lets the next Add or FileDone redraw without waiting out the 200 ms.
  lastDraw_ = {};
}

void Progress::Finish() {
  Draw(true);
  Clear();
}

void Report::Print(const char* verb, const std::string& where, bool quiet) const {
  if (!quiet) {
    // Standard error, since tar may be sending the archive to standard output.
    std::fprintf(stderr, "pelidor: %s %llu files (%llu bytes) %s; %zu skipped, %zu failed%s\n", verb,
                 static_cast<unsigned long long>(files), static_cast<unsigned long long>(bytes), where.c_str(),
                 skipped.size(), failed.size(), stopped ? "; stopped before the end" : "");
    for (const auto& [path, why] : skipped)
      std::fprintf(stderr, "  skipped %s: %s\n", Shown(path).c_str(), TerminalSafe(why).c_str());
  }
  // Names the disk's damage made refused explain the exit status, so they
  // show even with -q.
  if (!quiet || namesDamaged) {
    for (const auto& [path, stored] : renamed)
      std::fprintf(stderr, "  renamed \"%s\" as \"%s\"\n", Shown(path).c_str(), Shown(stored).c_str());
  }
  // A reason may quote the disk (an attribute's name) or libarchive (a name).
  for (const auto& [path, why] : failed)
    std::fprintf(stderr, "  failed %s: %s\n", Shown(path).c_str(), TerminalSafe(why).c_str());
}

}  // namespace pelidor::tool
