// The frame copy and tar share: the status line, the walk, the end.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fs/volume.h"
#include "disk/open.h"
#include "options.h"
#include "transfer/progress.h"

namespace pelidor::tool {

// What a job reads: partition NAME (the first operand), opened, and PATH
// (the second; / when there is none) looked up. nullopt after a message.
struct JobSource {
  std::unique_ptr<Opened> opened;
  std::string path;
  ObjectStat start;
};
std::optional<JobSource> OpenJobSource(const TransferOptions& options, const Operands& operands);

// Counts the source's tree first when the status line is drawn (a terminal on
// standard error, or --progress; never with -q), runs `work`, then prints
// the summary ("VERB N files ... WHERE"). `interrupted` runs after Ctrl-C.
// The exit status: 0 when nothing failed and the work ran to its end; 130
// or 143 when SIGINT or SIGTERM ended it.
int RunJob(const TransferOptions& options, const JobSource& source, const std::function<void(Report&, Progress&)>& work, const char* verb, const std::string& where,
           const std::function<void()>& interrupted);

// The stretches of a regular file that may hold data (offset, length), as
// Volume::DataExtents gives them: everything else is a hole.
using Stretches = std::vector<std::pair<uint64_t, uint64_t>>;
// False, with the problem as the summary shows it, when they cannot be
// listed (damage in the file's items) or the program is interrupted.
bool ListStretches(const Volume& volume, const ObjectStat& file, Stretches& stretches, uint64_t& dataBytes,
                   std::string& problem);
// Reads the stretches into `buffer`, a piece at a time, and hands each piece
// to `take(offset, length)`; false when `take` does (its problem is its
// own to set) or, with `problem` set, when a read fails or an interrupt comes.
bool ReadStretches(const Volume& volume, const ObjectStat& file, const Stretches& stretches, std::vector<uint8_t>& buffer,
                   const std::function<bool(uint64_t offset, size_t length)>& take, std::string& problem);

// A run of zeros that may stay a hole in the copy.
inline bool AllZero(const uint8_t* p, size_t n) { return n == 0 || (p[0] == 0 && std::memcmp(p, p + 1, n - 1) == 0); }

}  // namespace pelidor::tool
